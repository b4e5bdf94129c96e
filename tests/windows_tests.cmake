# The tests of the Windows build, run under the emulator: the core's shared
# tests, the Windows-only cases, and the real qdrfix-cli.exe. Each test has a
# timeout, since a wine process that blocks would otherwise never end.
add_library(test_support STATIC temp_folder.h windows_temp_folder.cpp)
target_include_directories(test_support PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(test_support PUBLIC repair)

add_executable(repair_tests status_word_test.cpp folder_scan_test.cpp file_pipeline_test.cpp
    windows_file_services_test.cpp windows_journal_test.cpp)
target_link_libraries(repair_tests PRIVATE repair window_rules test_support GTest::gtest_main)
gtest_discover_tests(repair_tests DISCOVERY_TIMEOUT 120 PROPERTIES TIMEOUT 120)

add_executable(cli_tests windows_cli_test.cpp)
target_link_libraries(cli_tests PRIVATE test_support GTest::gtest_main)
target_compile_definitions(cli_tests PRIVATE QDRFIX_CLI="$<TARGET_FILE_NAME:qdrfix-cli>"
    QDRFIX_VERSION="${PROJECT_VERSION}")
# The tests start the .exe from beside them; it is copied again whenever it
# is rebuilt, also when the tests are not.
add_custom_command(OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/qdrfix-cli${CMAKE_EXECUTABLE_SUFFIX}
    COMMAND ${CMAKE_COMMAND} -E copy_if_different $<TARGET_FILE:qdrfix-cli>
            ${CMAKE_CURRENT_BINARY_DIR}
    DEPENDS qdrfix-cli)
add_custom_target(cli_copy DEPENDS ${CMAKE_CURRENT_BINARY_DIR}/qdrfix-cli${CMAKE_EXECUTABLE_SUFFIX})
add_dependencies(cli_tests cli_copy)
# Runs the CLI in a console with a code page of the test's choice.
add_executable(console_host windows_console_host.cpp)
target_link_libraries(console_host PRIVATE test_support)
target_link_options(console_host PRIVATE -municode)
set_target_properties(console_host PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
# qdrfix-cli.exe as a Japanese user runs it: wine takes the UI language from
# the locale it was started in, which one test cannot change.
add_executable(qdrfix-cli-ja windows_japanese_ui.cpp)
target_link_libraries(qdrfix-cli-ja PRIVATE qdrfix_cli_code)
target_link_options(qdrfix-cli-ja PRIVATE -municode -Wl,--wrap=__imp_GetUserDefaultUILanguage)
set_target_properties(qdrfix-cli-ja PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
# qdrfix-cli.exe on files that take long to read, so that its progress can
# be watched.
add_executable(qdrfix-cli-slow windows_slow_read.cpp)
target_link_libraries(qdrfix-cli-slow PRIVATE qdrfix_cli_code)
target_link_options(qdrfix-cli-slow PRIVATE -municode -Wl,--wrap=__imp_ReadFile)
set_target_properties(qdrfix-cli-slow PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
add_dependencies(cli_tests console_host qdrfix-cli-ja qdrfix-cli-slow)
gtest_discover_tests(cli_tests DISCOVERY_TIMEOUT 120 PROPERTIES TIMEOUT 120)

# The native window, driven in-process with real messages; its resources
# (pictures, manifest) go into the test program too. The program's name is
# part of what the error box's title is checked against.
# A read of the core, or a listing of a folder, can be held at a gate, to act
# while a scan or the tree is at work.
# The tests share the system's frame metrics and the clipboard, so they take
# turns.
add_library(call_gates STATIC windows_gates.h windows_gates.cpp)
target_include_directories(call_gates PUBLIC ${PROJECT_SOURCE_DIR})
target_link_options(call_gates INTERFACE -Wl,--wrap=__imp_ReadFile,--wrap=__imp_FindFirstFileExW)
add_executable(win32_window_tests windows_window_test.cpp ${QDRFIX_WIN32_RESOURCES})
set_target_properties(win32_window_tests PROPERTIES OUTPUT_NAME Win32_Window_Tests)
target_link_libraries(win32_window_tests PRIVATE qdrfix_win32 test_support call_gates
    GTest::gtest_main)
gtest_discover_tests(win32_window_tests DISCOVERY_TIMEOUT 120
    PROPERTIES TIMEOUT 120 RESOURCE_LOCK win32_window)
target_compile_definitions(win32_window_tests PRIVATE QDRFIX_EXE="$<TARGET_FILE_NAME:qdrfix_native>"
    QDRFIX_VERSION="${PROJECT_VERSION}")
add_dependencies(win32_window_tests qdrfix_native)
add_custom_command(TARGET win32_window_tests POST_BUILD
    COMMAND ${CMAKE_COMMAND} -E copy_if_different $<TARGET_FILE:qdrfix_native>
            $<TARGET_FILE_DIR:win32_window_tests>)

# Not a test: puts the window into a state for scripts/screenshots-windows.sh.
add_executable(win32_screenshots windows_screenshots.cpp ${QDRFIX_WIN32_RESOURCES})
target_link_libraries(win32_screenshots PRIVATE qdrfix_win32 test_support call_gates)
target_link_options(win32_screenshots PRIVATE -municode)

# Files in flight against one at a time; a flush can be made to fail.
add_executable(concurrent_scan_tests windows_concurrent_test.cpp windows_flush_failure.h
    windows_flush_failure.cpp)
target_link_libraries(concurrent_scan_tests PRIVATE repair test_support GTest::gtest_main)
target_link_options(concurrent_scan_tests PRIVATE -Wl,--wrap=__imp_FlushFileBuffers)
gtest_discover_tests(concurrent_scan_tests DISCOVERY_TIMEOUT 120 PROPERTIES TIMEOUT 120)

# The installer, run with msiexec under the emulator; the tests take turns,
# since each installs and uninstalls the same product.
if(QDRFIX_MSI)
    add_executable(installer_tests windows_installer_test.cpp)
    target_link_libraries(installer_tests PRIVATE GTest::gtest_main ole32 shell32 uuid)
    target_compile_definitions(installer_tests PRIVATE UNICODE _UNICODE
        QDRFIX_VERSION="${PROJECT_VERSION}")
    set(copies ${CMAKE_CURRENT_BINARY_DIR}/installer)
    add_custom_command(OUTPUT ${copies}/qdrfix.msi ${copies}/qdrfix-next.msi
            ${copies}/qdrfix-rebuilt.msi
        COMMAND ${CMAKE_COMMAND} -E copy_directory ${QDRFIX_WINDOWS_STAGE} ${copies}
        COMMAND ${CMAKE_COMMAND} -E copy ${QDRFIX_MSI} ${QDRFIX_NEXT_MSI} ${QDRFIX_REBUILT_MSI}
            ${copies}
        DEPENDS ${QDRFIX_MSI} ${QDRFIX_NEXT_MSI} ${QDRFIX_REBUILT_MSI} qdrfix_msi qdrfix_next_msi)
    add_custom_target(installer_copies DEPENDS ${copies}/qdrfix.msi ${copies}/qdrfix-next.msi
        ${copies}/qdrfix-rebuilt.msi)
    add_dependencies(installer_tests installer_copies)
    gtest_discover_tests(installer_tests DISCOVERY_TIMEOUT 120
        PROPERTIES TIMEOUT 300 RESOURCE_LOCK installer)
endif()
