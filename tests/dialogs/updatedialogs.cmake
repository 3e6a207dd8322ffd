# The update dialog and the About box load the program's images from its
# resources. The tests register them at run time from a binary resource file,
# so a test can also show a dialog whose image is missing.
qt_add_binary_resources(skerrypull_updatedialogs_images updatedialogs.qrc
    DESTINATION ${CMAKE_CURRENT_BINARY_DIR}/updatedialogs.rcc)

# Screenshots land in the build folder, for looking at.
set(update_dialogs_definitions
    SKERRYPULL_TEST_IMAGES="${CMAKE_CURRENT_BINARY_DIR}/updatedialogs.rcc"
    SKERRYPULL_LOGO_FILE="${PROJECT_SOURCE_DIR}/resources/logo.png"
    SKERRYPULL_SCREENSHOT_DIR="${CMAKE_CURRENT_BINARY_DIR}/screenshots")

foreach(name updatedialog aboutdialog)
    skerrypull_add_test(${name}
        SOURCES tst_${name}.cpp dialogscreenshot.cpp dialogscreenshot.h
        LIBRARIES skerrypull_gui)
    add_dependencies(tst_${name} skerrypull_updatedialogs_images)
    target_compile_definitions(tst_${name} PRIVATE ${update_dialogs_definitions})

    # The same checks on a screen of device pixel ratio 2.
    add_test(NAME dialogs/${name}_hidpi COMMAND tst_${name})
    set_tests_properties(dialogs/${name}_hidpi PROPERTIES
        ENVIRONMENT "QT_QPA_PLATFORM=offscreen;QT_SCALE_FACTOR=2;SKERRYPULL_SCREENSHOT_SUFFIX=-hidpi"
        TIMEOUT 600)
endforeach()
