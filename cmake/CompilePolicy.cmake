# The one place where compile policy lives. Every target of the project links
# skerrypull_policy, so warnings, language level and sanitizers are the same
# everywhere.
add_library(skerrypull_policy INTERFACE)

target_compile_features(skerrypull_policy INTERFACE cxx_std_17)
set(CMAKE_CXX_EXTENSIONS OFF)

target_compile_options(skerrypull_policy INTERFACE -Wall -Wextra)
if(SKERRYPULL_WERROR)
    target_compile_options(skerrypull_policy INTERFACE -Werror)
endif()

target_compile_definitions(skerrypull_policy INTERFACE
    QT_NO_CAST_TO_ASCII
    QT_NO_URL_CAST_FROM_STRING
    QT_USE_QSTRINGBUILDER
)

if(SKERRYPULL_SANITIZE)
    set(_sanitize_flags -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
    target_compile_options(skerrypull_policy INTERFACE ${_sanitize_flags})
    target_link_options(skerrypull_policy INTERFACE ${_sanitize_flags})
endif()

# The hardening Debian gives the programs it packages (stack protector, checked
# string and memory functions, read-only relocations resolved at start), so the
# Debian package's programs have the same. The sanitizer and fuzzing builds do
# their own checking and instrument the same functions, so they go without.
# _FORTIFY_SOURCE needs optimisation, which only the optimised builds have.
if(NOT SKERRYPULL_SANITIZE AND NOT SKERRYPULL_FUZZ)
    target_compile_options(skerrypull_policy INTERFACE -fstack-protector-strong)
    target_compile_definitions(skerrypull_policy INTERFACE
        $<$<CONFIG:Release,RelWithDebInfo,MinSizeRel>:_FORTIFY_SOURCE=2>)
    target_link_options(skerrypull_policy INTERFACE LINKER:-z,relro LINKER:-z,now)
endif()
