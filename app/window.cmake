# The window program `corvantis`: the shell around the application library, with the interface
# embedded at build time.
if(NOT CV_BUILD_WINDOW OR NOT TARGET cv_shell OR NOT TARGET corvantis_lib)
  return()
endif()

set(CV_ASSETS_CPP ${CMAKE_CURRENT_BINARY_DIR}/generated/interface_assets.cpp)
file(MAKE_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/generated)
if(TARGET ui_dist)
  set(_cv_dist ${PROJECT_SOURCE_DIR}/ui/dist)
else()
  # Without the interface build a plain page stands in, so the window still starts.
  set(_cv_dist ${CMAKE_CURRENT_SOURCE_DIR}/window/placeholder)
endif()
# The packer runs on every build and rewrites the source only when a file changed.
add_custom_target(cv_interface_assets
  COMMAND cv_asset_pack ${_cv_dist} ${CV_ASSETS_CPP}
  BYPRODUCTS ${CV_ASSETS_CPP}
  COMMENT "Embedding the web interface"
  VERBATIM)
add_dependencies(cv_interface_assets cv_asset_pack)
if(TARGET ui_dist)
  add_dependencies(cv_interface_assets ui_dist)
endif()

add_executable(corvantis window/main.cpp window/generated_context.cpp ${CV_ASSETS_CPP})
add_dependencies(corvantis cv_interface_assets)
target_link_libraries(corvantis PRIVATE corvantis_lib cv_shell cv_shell_updater cv_log cv_version)
if(CV_BUILD_TESTS)
  target_compile_definitions(corvantis PRIVATE CV_SHELL_TEST_HOOKS)
endif()

# The window tests drive the real interface; a build without it (the sanitizer builds) has only
# the placeholder page, so they are not registered there. Each keeps a core busy (WebKit, and
# Chromium behind the back end); they take turns among themselves, beside the other tests.
if(CV_BUILD_TESTS AND TARGET ui_dist)
  find_program(CV_PYTHON3 NAMES python3 PATHS /usr/bin NO_DEFAULT_PATH)
  add_test(NAME shell_window
    COMMAND ${CV_ON_DISPLAY} ${CV_PYTHON3}
            ${CMAKE_CURRENT_SOURCE_DIR}/window/tests/window_test.py $<TARGET_FILE:corvantis>)
  set_tests_properties(shell_window PROPERTIES LABELS shell TIMEOUT 300 RESOURCE_LOCK window
    ENVIRONMENT "CV_SCREENSHOT_DIR=${CMAKE_BINARY_DIR}/screenshots")
  # The lead list reloaded again and again: it measures the web process's memory, so it runs
  # alone. Beside a loaded suite its page is many times slower and the engine collects at other
  # moments than it would for a user. Started first, it keeps no other test waiting for it.
  add_test(NAME window_list_memory
    COMMAND ${CV_ON_DISPLAY} ${CV_PYTHON3}
            ${CMAKE_CURRENT_SOURCE_DIR}/window/tests/list_memory_test.py $<TARGET_FILE:corvantis>)
  set_tests_properties(window_list_memory PROPERTIES LABELS shell TIMEOUT 300 COST 2000)
  cv_test_class(alone window_list_memory)
  # A whole search through the window: real back end, Chromium and the fake Maps server.
  add_test(NAME window_search_journey
    COMMAND ${CV_ON_DISPLAY} ${CV_PYTHON3}
            ${CMAKE_CURRENT_SOURCE_DIR}/window/tests/search_journey_test.py $<TARGET_FILE:corvantis>)
  set_tests_properties(window_search_journey PROPERTIES LABELS e2e TIMEOUT 400 RESOURCE_LOCK window
    ENVIRONMENT "CV_SCREENSHOT_DIR=${CMAKE_BINARY_DIR}/screenshots")
  # The lead detail panel over leads from such a search: outreach, copy, open, status, note.
  add_test(NAME window_lead_journey
    COMMAND ${CV_ON_DISPLAY} ${CV_PYTHON3}
            ${CMAKE_CURRENT_SOURCE_DIR}/window/tests/lead_journey_test.py $<TARGET_FILE:corvantis>)
  set_tests_properties(window_lead_journey PROPERTIES LABELS e2e TIMEOUT 400 RESOURCE_LOCK window
    ENVIRONMENT "CV_SCREENSHOT_DIR=${CMAKE_BINARY_DIR}/screenshots")
  # Closing the window in the middle of a search ends the process, its browser and its profile.
  add_test(NAME window_close_mid_search
    COMMAND ${CV_ON_DISPLAY} ${CV_PYTHON3}
            ${CMAKE_CURRENT_SOURCE_DIR}/window/tests/close_test.py $<TARGET_FILE:corvantis>)
  set_tests_properties(window_close_mid_search PROPERTIES LABELS e2e TIMEOUT 300 RESOURCE_LOCK window)
  # A per-user install restarts into what its `current` link names.
  add_test(NAME window_restart_into_current
    COMMAND ${CV_ON_DISPLAY} ${CV_PYTHON3}
            ${CMAKE_CURRENT_SOURCE_DIR}/window/tests/restart_test.py $<TARGET_FILE:corvantis>)
  set_tests_properties(window_restart_into_current PROPERTIES LABELS "shell;update" TIMEOUT 300
    RESOURCE_LOCK window)
  # Outreach over such a search: profiles, templates and flows stored as shown.
  add_test(NAME window_outreach_journey
    COMMAND ${CV_ON_DISPLAY} ${CV_PYTHON3}
            ${CMAKE_CURRENT_SOURCE_DIR}/window/tests/outreach_journey_test.py $<TARGET_FILE:corvantis>)
  set_tests_properties(window_outreach_journey PROPERTIES LABELS e2e TIMEOUT 600 RESOURCE_LOCK window
    ENVIRONMENT "CV_SCREENSHOT_DIR=${CMAKE_BINARY_DIR}/screenshots")
  # Review and auto-send sessions over such a search, in the real outreach browser, against the
  # local contact-form sites.
  add_test(NAME window_session_journey
    COMMAND ${CV_ON_DISPLAY} ${CV_PYTHON3}
            ${CMAKE_CURRENT_SOURCE_DIR}/window/tests/session_journey_test.py $<TARGET_FILE:corvantis>)
  set_tests_properties(window_session_journey PROPERTIES LABELS e2e TIMEOUT 600 RESOURCE_LOCK window
    ENVIRONMENT "CV_SCREENSHOT_DIR=${CMAKE_BINARY_DIR}/screenshots")
  # A switch between two projects of 20,000 leads holding the same places: nothing of the old
  # list is offered until the new one shows, and no lead changes.
  add_test(NAME window_project_switch
    COMMAND ${CV_ON_DISPLAY} ${CV_PYTHON3}
            ${CMAKE_CURRENT_SOURCE_DIR}/window/tests/project_switch_test.py $<TARGET_FILE:corvantis>)
  set_tests_properties(window_project_switch PROPERTIES LABELS e2e TIMEOUT 400 RESOURCE_LOCK window)
  set(_cv_window_tests shell_window window_search_journey window_lead_journey
      window_close_mid_search window_restart_into_current window_outreach_journey
      window_session_journey window_project_switch)
  cv_test_class(cpu ${_cv_window_tests})
  # Taking turns, they add up to minutes: started first, they run beside the rest of the suite
  # instead of after it.
  set_tests_properties(${_cv_window_tests} PROPERTIES COST 1000)
endif()
