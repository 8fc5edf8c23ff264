# Per-instruction-set compilation of the plain-C signal libraries.
#
# A kernel module is written once; kx_add_isa_sources() compiles its sources once
# per instruction set, each object library with exactly that set's flags, so no
# higher-ISA instruction can leak into the baseline objects.  Every object gets
#   KX_ISA_LEVEL   1 = sse2, 2 = avx2, 3 = avx512
#   KX_ISA_SUFFIX  _sse2 / _avx2 / _avx512 (or _avx512simde), used by KX_FN()
# The optional SIMDe copy compiles the AVX-512 sources once more against SIMDe on
# AVX2 + FMA, for tests on machines without AVX-512 (KX_SIMDE=1).

set(KX_FLAGS_sse2   -msse2)
set(KX_FLAGS_avx2   -mavx2 -mfma -mbmi2)
set(KX_FLAGS_avx512 -mavx512f -mavx512dq -mavx512vl -mavx512bw -mfma -mbmi2)
set(KX_FLAGS_avx512simde -mavx2 -mfma -mbmi2 -ffp-contract=off)
set(KX_LEVEL_sse2 1)
set(KX_LEVEL_avx2 2)
set(KX_LEVEL_avx512 3)
set(KX_LEVEL_avx512simde 3)

# kx_add_isa_sources(<target> ISA <isa> SOURCES <files...>)
# Adds an OBJECT library <target>_<isa> built from <files> for <isa> and links its
# objects into <target>.
function(kx_add_isa_sources target)
    cmake_parse_arguments(A "" "ISA" "SOURCES;INCLUDES" ${ARGN})
    if(NOT A_SOURCES)
        return()
    endif()
    set(obj ${target}_${A_ISA})
    add_library(${obj} OBJECT ${A_SOURCES})
    target_compile_options(${obj} PRIVATE ${KX_FLAGS_${A_ISA}})
    # UBSan's address checks (pointer overflow, null, alignment, object size) on every address the
    # unrolled vector kernels form multiply their compile time under clang (the paired radix-4
    # stages: 7 min instead of 10 s). Their accesses out of bounds are AddressSanitizer's to catch;
    # the checks on their arithmetic and indexing stay.
    if(LUMIRO_SANITIZE STREQUAL "address")
        target_compile_options(${obj} PRIVATE -fno-sanitize=undefined
            -fsanitize=signed-integer-overflow,shift,integer-divide-by-zero,bounds,vla-bound,unreachable,bool,enum,float-cast-overflow,builtin)
    endif()
    target_compile_definitions(${obj} PRIVATE
        KX_ISA_LEVEL=${KX_LEVEL_${A_ISA}} KX_ISA_SUFFIX=_${A_ISA})
    if(A_ISA STREQUAL "avx512simde")
        target_compile_definitions(${obj} PRIVATE KX_SIMDE=1)
        target_include_directories(${obj} PRIVATE ${SIMDE_INCLUDE_DIR})
    endif()
    # the target's own include path (its floor and those it links), and any given folders
    target_include_directories(${obj} PRIVATE $<TARGET_PROPERTY:${target},INCLUDE_DIRECTORIES> ${A_INCLUDES})
    set_target_properties(${obj} PROPERTIES POSITION_INDEPENDENT_CODE ON C_STANDARD 11)
    target_sources(${target} PRIVATE $<TARGET_OBJECTS:${obj}>)
endfunction()

find_path(SIMDE_INCLUDE_DIR simde/x86/avx512.h)
