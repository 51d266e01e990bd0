// The composite layer's private keys and resource types.
#include "xserver/include/compint.h"

DevPrivateKeyRec CompScreenPrivateKeyRec;
DevPrivateKeyRec CompWindowPrivateKeyRec;
DevPrivateKeyRec CompSubwindowsPrivateKeyRec;

RESTYPE CompositeClientWindowType;
RESTYPE CompositeClientSubwindowsType;
uint64_t compositeGeneration;
