# `make install PREFIX=...`: the two programs, the default data files in share/quimbel (the
# program's data folder, found beside its bin folder), a manual page for each program made
# from its --help, a desktop entry and an icon.
include(GNUInstallDirs)

set(man_dir ${CMAKE_BINARY_DIR}/man)
function(manual_page target section summary)
  add_custom_command(OUTPUT ${man_dir}/${target}.${section}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${man_dir}
    COMMAND ${CMAKE_COMMAND} -DPROGRAM=$<TARGET_FILE:${target}> -DNAME=${target}
            -DSECTION=${section} -DSUMMARY=${summary} -DVERSION=${PROJECT_VERSION}
            -DOUTPUT=${man_dir}/${target}.${section}
            -P ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/manual_page.cmake
    DEPENDS ${target} ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/manual_page.cmake
    COMMENT "Manual page ${target}.${section}"
    VERBATIM)
  add_custom_target(${target}-manual ALL DEPENDS ${man_dir}/${target}.${section})
  install(FILES ${man_dir}/${target}.${section}
          DESTINATION ${CMAKE_INSTALL_MANDIR}/man${section})
endfunction()

install(TARGETS quimbel RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
manual_page(quimbel 6 "a VGA-era demo on an emulated PC")
if(TARGET quimbel-assets)
  install(TARGETS quimbel-assets RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  manual_page(quimbel-assets 1 "make, check and show the Quimbel demo's data files")
endif()

foreach(name QUIMBEL.CRV QUIMBEL.FNT QUIMBEL.COD QUIMBEL.PCM quimbel.snd)
  install(FILES ${CMAKE_BINARY_DIR}/data/${name} DESTINATION ${CMAKE_INSTALL_DATADIR}/quimbel)
endforeach()
install(FILES ${CMAKE_CURRENT_LIST_DIR}/quimbel.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${CMAKE_CURRENT_LIST_DIR}/quimbel.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
