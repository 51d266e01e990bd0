/*
 * Storage for the process-wide variant record, zeroed before any dynamic initialiser runs.
 */
#include "engine/engine_variant.h"

EngineVariant engineVariant = {};
