# One place for the compiler settings that every target of ours shares.
include(CheckLinkerFlag)

add_library(korvel_common_cfg INTERFACE)
target_compile_features(korvel_common_cfg INTERFACE cxx_std_20)
set(CMAKE_CXX_EXTENSIONS OFF)
target_compile_definitions(korvel_common_cfg INTERFACE
  QT_NO_KEYWORDS
  QT_NO_CAST_FROM_BYTEARRAY
  QT_NO_URL_CAST_FROM_STRING
  QT_NO_CONTEXTLESS_CONNECT
  QT_NO_NARROWING_CONVERSIONS_IN_CONNECT
  QT_USE_QSTRINGBUILDER)
if(MSVC)
  target_compile_options(korvel_common_cfg INTERFACE /W4 /utf-8 /permissive-)
  if(KORVEL_WERROR)
    target_compile_options(korvel_common_cfg INTERFACE /WX)
  endif()
else()
  target_compile_options(korvel_common_cfg INTERFACE -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor
                                                     -Woverloaded-virtual -Wold-style-cast)
  if(KORVEL_WERROR)
    target_compile_options(korvel_common_cfg INTERFACE -Werror)
  endif()
endif()
if(KORVEL_SANITIZE)
  target_compile_options(korvel_common_cfg INTERFACE -fsanitize=address,undefined -fno-omit-frame-pointer
                                                     -fno-sanitize-recover=undefined)
  target_link_options(korvel_common_cfg INTERFACE -fsanitize=address,undefined)
  # clang 14's check of indirect calls' function types puts data before each function that a coroutine's split
  # parts cannot carry ("Cannot represent a difference across sections"); every other check of UBSan stays.
  if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    target_compile_options(korvel_common_cfg INTERFACE -fno-sanitize=function)
  endif()
endif()

# lld links the test executables several times faster than the default linker; used when it is there.
if(NOT MSVC)
  check_linker_flag(CXX -fuse-ld=lld KORVEL_HAVE_LLD)
  if(KORVEL_HAVE_LLD)
    target_link_options(korvel_common_cfg INTERFACE -fuse-ld=lld)
  endif()
endif()

# Headers that nearly every file of a target reads, parsed once per target. Targets whose flags match
# share one of these with REUSE_FROM.
set(KORVEL_CORE_PCH_HEADERS
  <QByteArray> <QList> <QObject> <QPointer> <QString> <QStringList> <QTimer>
  <QCoroTask> <functional> <memory> <optional> <string> <vector> <nlohmann/json.hpp>)
set(KORVEL_GUI_PCH_HEADERS ${KORVEL_CORE_PCH_HEADERS}
  <QColor> <QFont> <QLabel> <QPainter> <QPushButton> <QVBoxLayout> <QHBoxLayout> <QWidget>)

# korvel_unity_build(TARGET...): the targets' files compile in batches when KORVEL_UNITY_BUILD is on. Each file is
# then included into its batch, where GCC takes it for a header and warns of every coroutine frame that holds a
# type of the file's own anonymous namespace; in a batch that is each file's own, so the warning is off there.
function(korvel_unity_build)
  if(NOT KORVEL_UNITY_BUILD)
    return()
  endif()
  set_target_properties(${ARGN} PROPERTIES UNITY_BUILD ON)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    foreach(target IN LISTS ARGN)
      target_compile_options(${target} PRIVATE -Wno-subobject-linkage)
    endforeach()
  endif()
endfunction()

# korvel_without_debug_info([TARGET...]): with KORVEL_DEBUG_INFO_IN_TESTS off, the targets' own files (without
# targets: every target of the calling folder) are compiled without debug information; the libraries they link
# keep theirs.
function(korvel_without_debug_info)
  if(KORVEL_DEBUG_INFO_IN_TESTS OR MSVC)
    return()
  endif()
  if(NOT ARGN)
    add_compile_options(-g0)
  endif()
  foreach(target IN LISTS ARGN)
    target_compile_options(${target} PRIVATE -g0)
  endforeach()
endfunction()
