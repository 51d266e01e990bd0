// Image transfer messages that both programs share: the answers to the server's
// image reads, and the decoding and caching of the images it sends.
//
// A read's answer is the client request 128, 14 in one of two length forms:
//   short (up to 0xfffb data words): CARD16 words + 4 at bytes 2-3, the fields from
//       byte 4;
//   long: CARD16 0, CARD32 words + 5, the fields from byte 8;
// the fields: CARD8 0, CARD8 tight flags (0: plain rows), CARD16 reply tag, CARD32
// bit offset, CARD32 data length, then the data padded to 4 bytes.  A read that
// cannot be answered with pixels gets the 24-byte dummy answer (a 1 x 1 image).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/pio.h"
#include "foundation/wire_cursor.h"
#include "media/tight_image.h"

inline constexpr uint8_t kGetImageMinor = 14;
// The largest answer sent without the tight encoder.
inline constexpr uint32_t kGetImageRawLimit = 1460;
// What the tight encoder may use for an answer.
inline constexpr uint32_t kGetImageTightFlag = tightFlagZlib | tightFlagPalette;
// More data words than this take the long length form.
inline constexpr uint64_t kGetImageShortWords = 0xfffb;

// The answer carrying length data bytes with the tight flags and the bit offset.
std::vector<uint8_t> getImageAnswer(uint16_t tag, uint8_t flag, uint32_t bitOffset, const uint8_t* data,
                                    uint64_t length);
// The dummy answer.
std::array<uint8_t, 24> dummyImageAnswer(uint16_t tag);

// Send the answers through the connection's send step, flushed; nothing without a
// connection.
void sendImage(PioPtr pio, uint16_t tag, uint8_t flag, uint32_t bitOffset, const uint8_t* data, uint64_t length);
void sendDummyImage(PioPtr pio, uint16_t tag);
// Answers with the packed rows of a width x height image of the depth: as they are
// up to kGetImageRawLimit bytes, tight-encoded (kGetImageTightFlag) above, and as
// they are when the encoder gives nothing shorter.  The encoder may change the rows.
// `form` is the encoder's form of the program (tight_image.h).
void sendImageRows(PioPtr pio, uint16_t tag, uint32_t width, uint32_t height, uint32_t depth, uint32_t bitOffset,
                   uint8_t* rows, size_t size, TightEncoderForm form = TightEncoderForm::Requested);

// The bit offset of a read's answer: for depth 1, 32 - (x mod 32) when the remainder
// (truncated toward zero) is not 0, so x = -1 gives 33; 0 otherwise.
uint32_t getImageBitOffset(int x, int depth);

// The fixed fields of PutImage: CARD32 drawable, CARD32 gc, INT16 x, y, CARD16 width,
// height, CARD8 depth (its low 6 bits kept), CARD8 tight flags; the payload follows.
struct PutImageFields {
    uint32_t drawable = 0, gc = 0;
    int16_t x = 0, y = 0;
    uint16_t width = 0, height = 0;
    uint8_t depth = 0, flag = 0;
};
inline constexpr uint32_t kPutImageFixed = 18;
// Reads them from a cursor that holds at least kPutImageFixed bytes.
void readPutImageFields(WireCursor* in, PutImageFields* out);

// Memory for decoded rasters: reserve says whether bytes may be taken (false: the
// image is refused).  A null budget refuses nothing.
struct ImageBudget {
    bool (*reserve)(void* closure, uint64_t bytes);
    void* closure;
};

// An image of PutImage as decoded: a one-colour image (solid, pixel as
// tightSolidPixel gives it, no rows) or rows in the decoder's form.
struct DecodedImage {
    bool solid = false;
    uint32_t pixel = 0;
    uint8_t* rows = nullptr;
    int width = 0, height = 0, depth = 0;
};

enum class PutImageStatus {
    Drawn,        // decoded, handed to draw and cached
    Refused,      // the budget refused the raster (an empty image cached)
    Undecodable,  // the payload does not decode (an empty image cached)
};

// The decode-and-cache step of PutImage: decodes the tight payload of a
// width x height image of the depth (the flags of the request) into the raster
// format (tightBGRX unless the program draws in another layout), hands it to draw and puts it into the client image memory cache, so that
// a later PutMemImage draws it again: a one-colour image as such (before drawing),
// any other one after drawing, its raster handed over to the cache when the decoder
// made one.  The payload is not changed.  `decoded`, when not null, is the raster
// putImageDecodeAhead made of this very image (fields, payload and format): it is
// taken over (freed when not used) and stands for the decoder's work, with the
// budget's reservations and every answer as decoding here would give them.
PutImageStatus putImageDecode(uint16_t width, uint16_t height, uint8_t depth, uint8_t flag, const uint8_t* payload,
                              size_t size, const ImageBudget* budget,
                              void (*draw)(const DecodedImage& image, void* closure), void* closure,
                              tightFormat format = tightBGRX, uint8_t* decoded = nullptr);

// The raster putImageDecode would decode from a zlib payload (no JPEG) of those
// fields, in memory of malloc's, or null when it does not decode (or is not such a
// payload).  Touches no cache and no budget and only reads the payload, so that it
// may run on any thread.
uint8_t* putImageDecodeAhead(uint16_t width, uint16_t height, uint8_t depth, uint8_t flag, const uint8_t* payload,
                             size_t size, tightFormat format = tightBGRX);
