# Every library dependency, found once through pkg-config, as imported targets
# (PkgConfig::<NAME>).  Folder targets link the ones they need.
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)

macro(qor_pkg name)
  pkg_check_modules(${name} REQUIRED IMPORTED_TARGET ${ARGN})
endmacro()

qor_pkg(OPENSSL openssl)
qor_pkg(LIBEVENT libevent libevent_pthreads)
qor_pkg(CJSON libcjson)
qor_pkg(ZLIB zlib)
qor_pkg(ZSTD libzstd)
qor_pkg(LZ4 liblz4)
qor_pkg(JPEG libjpeg)
qor_pkg(TURBOJPEG libturbojpeg)
qor_pkg(DAV1D dav1d)
qor_pkg(AVCODEC libavcodec libavutil)
qor_pkg(OPUS opus)
qor_pkg(PIXMAN pixman-1)
qor_pkg(CURL libcurl)
qor_pkg(GTK gtk+-3.0)
qor_pkg(X11 x11 xext)
qor_pkg(XCB xcb xau)
qor_pkg(XCB_RENDER xcb-render)
qor_pkg(XCB_XKB xcb-xkb)
# Keysym names to values in the keymap writer tests.
qor_pkg(XKBCOMMON xkbcommon)
qor_pkg(XCB_DAMAGE xcb-damage)
qor_pkg(XCB_GLX xcb-glx)
qor_pkg(WAYLAND wayland-client)
# The scripted compositor of the seat tests.
qor_pkg(WAYLAND_SERVER wayland-server)

# libyuv ships no pkg-config file.
find_path(LIBYUV_INCLUDE_DIR libyuv.h REQUIRED)
find_library(LIBYUV_LIBRARY yuv REQUIRED)
add_library(qor_libyuv INTERFACE)
target_include_directories(qor_libyuv INTERFACE ${LIBYUV_INCLUDE_DIR})
target_link_libraries(qor_libyuv INTERFACE ${LIBYUV_LIBRARY})

find_package(OpenMP REQUIRED)

if(QOR_TESTS)
  # The XFixes cursor image that the GUI tests read back.
  qor_pkg(XCB_XFIXES xcb-xfixes)
  # Composite redirection on the oracle X server.
  qor_pkg(XCB_COMPOSITE xcb-composite)
  # Window shapes on the oracle X server.
  qor_pkg(XCB_SHAPE xcb-shape)
  # Per-client resource counts of the host display (X-Resource).
  qor_pkg(XCB_RES xcb-res)
  find_package(GTest REQUIRED)
  include(GoogleTest)
endif()
if(QOR_BENCH)
  find_package(benchmark REQUIRED)
endif()
