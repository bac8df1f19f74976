# Version resource and application manifest for the shipped Windows programs, so Explorer and
# Task Manager say what each .exe is and Windows runs it without elevation or compatibility shims.

if(WIN32)
  enable_language(RC)
endif()

# What Windows shows as each program's description; programs not listed (test helpers) get none.
set(kf_description_hostgauge "Kestrelfox - agente de estado")
set(kf_description_loadscan "Kestrelfox - verificador de processos ocupados")
set(kf_description_appstarter "Kestrelfox - reabertura de programas")

function(kf_windows_resources target)
  if(NOT WIN32 OR NOT DEFINED kf_description_${target})
    return()
  endif()
  set(KF_RC_NAME ${target})
  set(KF_RC_DESCRIPTION "${kf_description_${target}}")
  set(KF_RC_MANIFEST "${PROJECT_SOURCE_DIR}/cmake/windows/program.manifest")
  set(rc ${CMAKE_CURRENT_BINARY_DIR}/${target}.rc)
  configure_file(${PROJECT_SOURCE_DIR}/cmake/windows/program.rc.in ${rc} @ONLY)
  target_sources(${target} PRIVATE ${rc})
  # The manifest is read by windres, not by CMake; a change to it must relink.
  set_source_files_properties(${rc} PROPERTIES OBJECT_DEPENDS ${KF_RC_MANIFEST})
endfunction()
