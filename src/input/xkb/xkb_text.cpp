#include "input/xkb/xkb_text.h"

unsigned _XkbKSCheckCase(KeySym ks) {
    const unsigned set = (ks & ~0xffu) >> 8;
    unsigned rtrn = 0;
    switch (set) {
        case 0:  // Latin 1
            if ((ks >= 0x41 && ks <= 0x5a) || (ks >= 0xc0 && ks <= 0xde && ks != 0xd7)) rtrn |= _XkbKSUpper;
            if ((ks >= 0x61 && ks <= 0x7a) || (ks >= 0xdf && ks <= 0xff && ks != 0xf7)) rtrn |= _XkbKSLower;
            break;
        case 1:  // Latin 2
            if ((ks >= 0x1a1 && ks <= 0x1af && ks != 0x1a2) || (ks >= 0x1c0 && ks <= 0x1de)) rtrn |= _XkbKSUpper;
            if ((ks >= 0x1b1 && ks <= 0x1bf && ks != 0x1b2 && ks != 0x1b7 && ks != 0x1bd) ||
                (ks >= 0x1e0 && ks <= 0x1fe))
                rtrn |= _XkbKSLower;
            break;
        case 2:  // Latin 3
            if ((ks >= 0x2a1 && ks <= 0x2ac) || (ks >= 0x2c5 && ks <= 0x2de)) rtrn |= _XkbKSUpper;
            if ((ks >= 0x2b1 && ks <= 0x2bc) || (ks >= 0x2e5 && ks <= 0x2fe)) rtrn |= _XkbKSLower;
            break;
        case 3:  // Latin 4
            if ((ks >= 0x3a3 && ks <= 0x3ac) || ks == 0x3bd || (ks >= 0x3c0 && ks <= 0x3de)) rtrn |= _XkbKSUpper;
            if (ks == 0x3a2 || (ks >= 0x3b3 && ks <= 0x3bc) || ks == 0x3bf || (ks >= 0x3e0 && ks <= 0x3fe))
                rtrn |= _XkbKSLower;
            break;
        case 0x13:  // Latin 9
            if (ks == 0x13bc || ks == 0x13be) rtrn |= _XkbKSUpper;
            if (ks == 0x13bd) rtrn |= _XkbKSLower;
            break;
        default:
            break;
    }
    return rtrn;
}
