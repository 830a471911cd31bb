# Cross-build for 64-bit ARM Linux with Debian's cross compiler against the arm64 multiarch
# libraries (dpkg --add-architecture arm64). scripts/test-aarch64.sh sets the machine up.
#   cmake -S . -B build-aarch64 -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)

# Built programs (tests and their discovery) run under user-mode emulation. "-L /" makes
# the emulator load the arm64 multiarch libraries from the host's own tree: with the cross
# toolchain's private copies in /usr/aarch64-linux-gnu, pthread_create hangs.
find_program(NUVA_QEMU_AARCH64 NAMES qemu-aarch64 qemu-aarch64-static REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR ${NUVA_QEMU_AARCH64} -L /)

# pkg-config sees only the arm64 and architecture-independent packages.
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/aarch64-linux-gnu/pkgconfig:/usr/share/pkgconfig)
