// What the pixel budget costs and what filling without a raster saves, each beside
// its reference in the same run, rounds interleaved (median and range of the rounds,
// and the per-round ratio):
//   CreateDrawable and DestroyDrawable of a pixmap of 64 x 64 and of 1920 x 1080
//   through plovaDispatchBatch over the device screen, with the budget's bookkeeping
//   and with it bypassed (goal: within 3 %);
//   PutImage of a one-colour 1920 x 1080 image (22 bytes, filled without a raster)
//   against PolyFillRectangle of the same rectangle in the same colour into the same
//   pixmap (goal: within 1.2 x).
//
//   bench_pixel_budget_bench [rounds]
// bench-libs: qor_ddx qor_engine_x qor_engine qor_test_support
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "handler_server.h"
#include "ddx/handlers/client.h"
#include "ddx/handlers/plova_vector.h"
#include "ddx/screen.h"
#include "engine/engine_display.h"
#include "engine/plova_handlers.h"
#include "engine/read_thread.h"
#include "engine/xstart/xstart.h"
#include "foundation/cpu_support.h"
#include "foundation/image_cache.h"
#include "media/tight_image.h"
#include "plova_batches.h"
#include "round_timer.h"
#include "support/plova_dispatch.h"
#include "support/plova_twin.h"
#include "xserver/include/ddx_hooks.h"
#include "xserver/include/dixstruct.h"
#include "xserver/include/pixbudget.h"
#include "xserver/include/resource.h"
#include "xserver/include/scrnintstr.h"

namespace {

namespace pl = qortest::plova;

constexpr uint32_t kBase = 1u << 21;
constexpr uint32_t kRoot = kBase + 1, kTarget = kBase + 2, kGC = kBase + 3, kPix = kBase + 4;

// The batches of the sides, released at the end.
std::vector<std::unique_ptr<Plovabatch>> batches;

// A side that dispatches the same batch once an operation.
RoundSide batchSide(const char* name, PioPtr pio, const std::vector<pl::Packet>& packets, void (*before)() = nullptr) {
    Plovabatch* b = batchOf(packets);
    batches.emplace_back(b);
    return {name, [pio, b, before] {
                if (before) before();
                plovaDispatchBatch(pio, b);
            },
            {}};
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? atoi(argv[1]) : 9;
    startHandlerServer(1920, 1080);
    tightInit(cpuSupport());
    InitializeClientImageCache(200, 64);
    qortest::RecordingPio pio;
    qortest::TwinScenario setup(kBase);
    setup.nameRoot(kRoot, 1920, 1080);
    setup.pixmap(kTarget, 1920, 1080, 24);
    setup.createGC(kGC, 24, qortest::TwinGC().set(2, 0x306090));
    qortest::dispatchPackets(pio.pio(), setup.packets());

    printf("Pixel budget: pixmaps made and freed through plovaDispatchBatch (no socket), with the budget's\n"
           "bookkeeping and with it bypassed; %d rounds, interleaved\n",
           rounds);
    for (const auto& size : {std::pair<int, int>{64, 64}, std::pair<int, int>{1920, 1080}}) {
        std::vector<pl::Packet> pair = {
            pl::Writer().u32(kPix).u8(1).u16(0).u16(0).u16(uint16_t(size.first)).u16(uint16_t(size.second)).u8(24).packet(1),
            pl::Writer().u32(kPix).packet(2)};
        std::vector<RoundSide> sides;
        sides.push_back(batchSide("bypassed", pio.pio(), pair, [] { PixmapBudgetBypass(true); }));
        sides.push_back(batchSide("with the budget", pio.pio(), pair, [] { PixmapBudgetBypass(false); }));
        const long reps = size.first == 64 ? 20000 : 400;
        runRounds(sides, rounds, reps);
        PixmapBudgetBypass(false);
        char title[96];
        snprintf(title, sizeof title, "CreateDrawable + DestroyDrawable of %d x %d at depth 24", size.first,
                 size.second);
        printRounds(title, sides, 1000.0, "us");
    }

    printf("\nA one-colour 1920 x 1080 image: PutImage of its 22 bytes (filled without a raster) against\n"
           "PolyFillRectangle of the same rectangle and colour, both into a 1920 x 1080 pixmap with the same GC\n");
    const pl::Packet put = pl::Writer()
                               .u32(kTarget)
                               .u32(kGC)
                               .u16(0)
                               .u16(0)
                               .u16(1920)
                               .u16(1080)
                               .u8(24)
                               .u8(tightFlagPalette)
                               .bytes({1, 0x30, 0x60, 0x90})
                               .packet(20);
    const pl::Packet fill = pl::Writer().u32(kTarget).u32(kGC).u16(0).u16(0).u16(1920).u16(1080).packet(14);
    std::vector<RoundSide> sides;
    sides.push_back(batchSide("PolyFillRectangle", pio.pio(), {fill}));
    sides.push_back(batchSide("one-colour PutImage", pio.pio(), {put}));
    runRounds(sides, rounds, 200);
    printRounds("1920 x 1080 at depth 24", sides, 1000.0, "us");
    InitializeClientImageCache(0, 0);
    batches.clear();
    return 0;
}
