# Cross compiling for 64-bit Windows with Debian's MinGW-w64 (posix thread model: std::thread, std::mutex).
# The libraries built for Windows live in KORVEL_WINDOWS_PREFIX (scripts/windows-toolchain builds them).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR AMD64)

set(_korvel_mingw x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${_korvel_mingw}-gcc-posix)
set(CMAKE_CXX_COMPILER ${_korvel_mingw}-g++-posix)
set(CMAKE_RC_COMPILER ${_korvel_mingw}-windres)
set(CMAKE_AR ${_korvel_mingw}-gcc-ar-posix CACHE FILEPATH "Archiver")
set(CMAKE_RANLIB ${_korvel_mingw}-gcc-ranlib-posix CACHE FILEPATH "Ranlib")

if(NOT KORVEL_WINDOWS_PREFIX)
  if(DEFINED ENV{KORVEL_WINDOWS_PREFIX})
    set(KORVEL_WINDOWS_PREFIX "$ENV{KORVEL_WINDOWS_PREFIX}")
  elseif(DEFINED ENV{XDG_CACHE_HOME})
    set(KORVEL_WINDOWS_PREFIX "$ENV{XDG_CACHE_HOME}/korvel-windows")
  else()
    set(KORVEL_WINDOWS_PREFIX "$ENV{HOME}/.cache/korvel-windows")
  endif()
endif()
set(KORVEL_WINDOWS_PREFIX "${KORVEL_WINDOWS_PREFIX}" CACHE PATH "Libraries built for Windows")
# try_compile projects see the prefix too.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES KORVEL_WINDOWS_PREFIX)

set(CMAKE_FIND_ROOT_PATH /usr/${_korvel_mingw} "${KORVEL_WINDOWS_PREFIX}")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# pkg-config reads the .pc files of the Windows libraries only.
set(ENV{PKG_CONFIG_LIBDIR} "${KORVEL_WINDOWS_PREFIX}/lib/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")
set(ENV{PKG_CONFIG_SYSROOT_DIR} "")
