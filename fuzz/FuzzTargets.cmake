# The fuzz targets, and the sources of ours each one drives, for both builds that make them:
#   fuzz/CMakeLists.txt         clang with libFuzzer and the sanitizers (bash fuzz/build.sh)
#   tests/fuzz/CMakeLists.txt   the normal build: each target a plain program that replays its
#                               seeds in the test suite (fuzz/ReplayMain.cpp)
# Both read the lists below, so a source a reader comes to need and the lists lack breaks the
# normal build's link as well as the fuzz build's.
#
# norvik_fuzz_targets(TOP <source root> LIBRARY_SUFFIX <s> TARGET_SUFFIX <s>
#     [COMPILE_OPTIONS ...] [LINK_OPTIONS ...] [TARGET_SOURCES ...] [TARGET_LINK_OPTIONS ...])
#   One static library per reader (<reader><LIBRARY_SUFFIX>, compiled with COMPILE_OPTIONS) and
#   one program per target (<Target><TARGET_SUFFIX>, with TARGET_SOURCES added).
# norvik_fuzz_seed_maker(TOP <source root> NAME <program>)
#   The seed maker, an ordinary program in both builds, over the library norvik_net.

set(NORVIK_FUZZ_TARGETS
  IniFuzz ProductListFuzz StateFileFuzz LanguageFuzz CommandLineFuzz FormEncodingFuzz NtlmFuzz TrustFuzz ListSignatureFuzz)

# Reads TOP and the F_* options of norvik_fuzz_targets, its caller.
function(_norvik_fuzz_reader name)
  set(lib ${name}${F_LIBRARY_SUFFIX})
  add_library(${lib} STATIC ${ARGN})
  target_include_directories(${lib} PUBLIC ${F_TOP}/src ${F_TOP}/fuzz)
  target_compile_options(${lib} PUBLIC ${F_COMPILE_OPTIONS})
  target_link_options(${lib} PUBLIC ${F_LINK_OPTIONS})
endfunction()

function(_norvik_fuzz_program name)
  set(exe ${name}${F_TARGET_SUFFIX})
  add_executable(${exe} ${F_TOP}/fuzz/${name}.cpp ${F_TARGET_SOURCES})
  target_link_options(${exe} PRIVATE ${F_TARGET_LINK_OPTIONS})
  list(TRANSFORM ARGN APPEND ${F_LIBRARY_SUFFIX})
  target_link_libraries(${exe} PRIVATE ${ARGN})
endfunction()

function(norvik_fuzz_targets)
  cmake_parse_arguments(F "" "TOP;LIBRARY_SUFFIX;TARGET_SUFFIX"
    "COMPILE_OPTIONS;LINK_OPTIONS;TARGET_SOURCES;TARGET_LINK_OPTIONS" ${ARGN})
  set(s ${F_TOP}/src)
  set(x ${F_LIBRARY_SUFFIX})

  _norvik_fuzz_reader(trace ${s}/platform/Trace.cpp)
  target_link_libraries(trace${x} PUBLIC Qt6::Core)

  # The log, for the readers whose failures are logged (the guarded steps, the language files).
  _norvik_fuzz_reader(log ${s}/common/Log.cpp ${s}/common/AppFrame.cpp ${s}/platform/SpecialFolders.cpp)
  target_link_libraries(log${x} PUBLIC trace${x} Qt6::Core Threads::Threads)

  file(GLOB trust_sources CONFIGURE_DEPENDS ${s}/trust/*.cpp)
  _norvik_fuzz_reader(trust ${trust_sources} ${s}/platform/RegularFile.cpp)
  target_link_libraries(trust${x} PUBLIC trace${x} Qt6::Core OpenSSL::Crypto)

  _norvik_fuzz_reader(ini ${s}/common/IniFile.cpp ${s}/common/ExtIniFile.cpp ${s}/platform/NoCasePath.cpp
    ${s}/platform/FileAttributes.cpp)
  target_link_libraries(ini${x} PUBLIC Qt6::Core)

  # An entry's numbers are read as guarded steps, whose failures go to the log; a signed list's
  # [Integrity] stamp is read beside the entries.
  _norvik_fuzz_reader(productlist ${s}/frontend/ProductList.cpp ${s}/frontend/GuardedStep.cpp ${s}/common/ListStamp.cpp)
  target_link_libraries(productlist${x} PUBLIC ini${x} log${x})

  _norvik_fuzz_reader(transferstate ${s}/net/TransferState.cpp)
  target_link_libraries(transferstate${x} PUBLIC ini${x})

  # TLanguage also translates the skinned controls, so their classes come along.
  _norvik_fuzz_reader(l10n ${s}/l10n/TLanguage.cpp ${s}/l10n/QtTranslations.cpp ${s}/controls/SkinPicture.cpp
    ${s}/controls/TSkinButton.cpp ${s}/controls/TImageButton.cpp ${s}/controls/TDesignRect.cpp
    ${s}/controls/NinePart.cpp ${s}/controls/TRdImageButton.cpp ${s}/controls/TImage.cpp
    ${s}/controls/TImageNote.cpp ${s}/controls/TLabelNote.cpp)
  target_link_libraries(l10n${x} PUBLIC ini${x} log${x} Qt6::Widgets Threads::Threads)

  _norvik_fuzz_reader(ntlm ${s}/net/NtlmMessages.cpp)
  target_link_libraries(ntlm${x} PUBLIC Qt6::Core)

  _norvik_fuzz_reader(cmdline ${s}/platform/CommandLineSplit.cpp)
  target_link_libraries(cmdline${x} PUBLIC Qt6::Core)

  _norvik_fuzz_reader(form ${s}/report/FormEncoding.cpp)
  target_link_libraries(form${x} PUBLIC Qt6::Core)

  _norvik_fuzz_program(TrustFuzz trust)
  _norvik_fuzz_program(IniFuzz ini)
  _norvik_fuzz_program(ProductListFuzz productlist)
  _norvik_fuzz_program(StateFileFuzz transferstate)
  _norvik_fuzz_program(LanguageFuzz l10n)
  _norvik_fuzz_program(CommandLineFuzz cmdline)
  _norvik_fuzz_program(FormEncodingFuzz form)
  _norvik_fuzz_program(NtlmFuzz ntlm)
  _norvik_fuzz_program(ListSignatureFuzz trust)
endfunction()

# The trust seeds come from the test PKI, the state files from real transfers that a local server
# cuts short, the rest from the project's own files. The seed maker is no fuzz target: it links
# the download engine's own library (norvik_net), as the programs do.
function(norvik_fuzz_seed_maker)
  cmake_parse_arguments(F "" "TOP;NAME" "" ${ARGN})
  add_executable(${F_NAME} ${F_TOP}/fuzz/MakeSeeds.cpp ${F_TOP}/tests/trust/PeWriter.cpp ${F_TOP}/tests/trust/TestPki.cpp)
  target_include_directories(${F_NAME} PRIVATE ${F_TOP}/tests/trust ${F_TOP}/src)
  target_compile_definitions(${F_NAME} PRIVATE TSA_SERVER_PY="${F_TOP}/tests/trust/tsa_server.py")
  target_link_libraries(${F_NAME} PRIVATE norvik_net Qt6::Core Qt6::Network)
endfunction()
