# The contact-form page scripts live as JavaScript files under scripts/, so they can be read and
# checked as JavaScript; the build turns each into a string constant of the core library.
set(_cf_dir ${CMAKE_CURRENT_LIST_DIR})
file(GLOB _cf_js CONFIGURE_DEPENDS ${_cf_dir}/scripts/*.js)
set(_cf_out ${CMAKE_CURRENT_BINARY_DIR}/generated/core/flows/contact_form/scripts_js.hpp)
add_custom_command(
  OUTPUT ${_cf_out}
  COMMAND ${CMAKE_COMMAND} -DOUT=${_cf_out} "-DFILES=${_cf_js}" -P ${_cf_dir}/embed_scripts.cmake
  DEPENDS ${_cf_js} ${_cf_dir}/embed_scripts.cmake
  COMMENT "Embedding the contact-form page scripts"
  VERBATIM)
target_sources(tarnwick_core PRIVATE ${_cf_out})
target_include_directories(tarnwick_core PUBLIC ${CMAKE_CURRENT_BINARY_DIR}/generated)

# Every script must parse as JavaScript.
find_program(CV_NODE node)
if(CV_BUILD_TESTS AND CV_NODE)
  foreach(js IN LISTS _cf_js)
    get_filename_component(_n ${js} NAME_WE)
    add_test(NAME contact_form_script_parses.${_n} COMMAND ${CV_NODE} --check ${js})
    set_tests_properties(contact_form_script_parses.${_n} PROPERTIES LABELS outreach)
  endforeach()
endif()
