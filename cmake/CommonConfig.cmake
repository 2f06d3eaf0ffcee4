# One place for the compiler settings that every target of ours shares.
add_library(korvel_common_cfg INTERFACE)
target_compile_features(korvel_common_cfg INTERFACE cxx_std_20)
set(CMAKE_CXX_EXTENSIONS OFF)
target_compile_definitions(korvel_common_cfg INTERFACE
  QT_NO_CONTEXTLESS_CONNECT
  QT_NO_NARROWING_CONVERSIONS_IN_CONNECT
  QT_USE_QSTRINGBUILDER)
if(MSVC)
  target_compile_options(korvel_common_cfg INTERFACE /W4 /utf-8 /permissive-)
  if(KORVEL_WERROR)
    target_compile_options(korvel_common_cfg INTERFACE /WX)
  endif()
else()
  target_compile_options(korvel_common_cfg INTERFACE -Wall -Wextra -Wpedantic)
  if(KORVEL_WERROR)
    target_compile_options(korvel_common_cfg INTERFACE -Werror)
  endif()
endif()
if(KORVEL_SANITIZE)
  target_compile_options(korvel_common_cfg INTERFACE -fsanitize=address,undefined -fno-omit-frame-pointer
                                                     -fno-sanitize-recover=undefined)
  target_link_options(korvel_common_cfg INTERFACE -fsanitize=address,undefined)
endif()
