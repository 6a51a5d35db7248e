# `make install PREFIX=... DESTDIR=...`: the two programs, the default data files in
# share/quimbel (the program's data folder, found beside its bin folder), a manual page for
# each program, a desktop entry, the MIME type of a pack (shared-mime-info), an icon, the
# AppStream metadata and the licence.
# `make uninstall` removes what the last install put (uninstall.sh).
include(GNUInstallDirs)

# Every folder the install writes into. Before anything is copied, the install notes the
# DESTDIR it stages under (CMake's install_manifest.txt lists the paths without it) and which of
# these folders (or of their parents) do not exist yet, so that uninstall finds the files and
# removes the folders it created and no other.
set(install_folders
  ${CMAKE_INSTALL_BINDIR}
  ${CMAKE_INSTALL_DATADIR}/quimbel
  ${CMAKE_INSTALL_MANDIR}/man1
  ${CMAKE_INSTALL_MANDIR}/man6
  ${CMAKE_INSTALL_DATADIR}/applications
  ${CMAKE_INSTALL_DATADIR}/mime/packages
  ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps
  ${CMAKE_INSTALL_DATADIR}/metainfo
  ${CMAKE_INSTALL_DOCDIR})
install(CODE "set(quimbel_install_folders \"${install_folders}\")
              set(quimbel_install_record \"${CMAKE_BINARY_DIR}/install_record.txt\")")
install(SCRIPT ${CMAKE_CURRENT_LIST_DIR}/record_install.cmake)

set(man_dir ${CMAKE_BINARY_DIR}/man)
# The page NAME.SECTION from NAME.SECTION.in here and the program's --help.
function(manual_page target section)
  set(template ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/${target}.${section}.in)
  set(page ${man_dir}/${target}.${section})
  add_custom_command(OUTPUT ${page}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${man_dir}
    COMMAND ${CMAKE_COMMAND} -DPROGRAM=$<TARGET_FILE:${target}> -DTEMPLATE=${template}
            -DVERSION=${PROJECT_VERSION} -DOUTPUT=${page}
            -DCURVE_FILE=${quimbel_curve_file} -DFONT_FILE=${quimbel_font_file}
            -DTEXT_FILE=${quimbel_text_file} -DPICTURE_FILE=${quimbel_picture_file}
            -DSOUND_FILE=${quimbel_sound_file}
            -P ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/manual_page.cmake
    DEPENDS ${target} ${template} ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/manual_page.cmake
    COMMENT "Manual page ${target}.${section}"
    VERBATIM)
  add_custom_target(${target}-manual ALL DEPENDS ${page})
  install(FILES ${page} DESTINATION ${CMAKE_INSTALL_MANDIR}/man${section})
endfunction()

install(TARGETS quimbel RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
manual_page(quimbel 6)
install(TARGETS quimbel-assets RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
manual_page(quimbel-assets 1)

foreach(name IN LISTS quimbel_data_files)
  install(FILES ${CMAKE_BINARY_DIR}/data/${name} DESTINATION ${CMAKE_INSTALL_DATADIR}/quimbel)
endforeach()
install(FILES ${CMAKE_CURRENT_LIST_DIR}/org.example.quimbel.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${CMAKE_CURRENT_LIST_DIR}/org.example.quimbel.xml
        DESTINATION ${CMAKE_INSTALL_DATADIR}/mime/packages)
install(FILES ${CMAKE_CURRENT_LIST_DIR}/quimbel.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
install(FILES ${CMAKE_CURRENT_LIST_DIR}/org.example.quimbel.metainfo.xml
        DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR})

# Installed straight onto a system (no DESTDIR: a distribution's package runs these from its
# triggers instead), the desktop's caches are brought up to date, so that a pack opens with
# the player at once: the MIME database and the desktop entries' MIME cache.
install(CODE "set(quimbel_data_dir \"${CMAKE_INSTALL_DATADIR}\")")
install(CODE [[
if("$ENV{DESTDIR}" STREQUAL "")
  find_program(quimbel_update_mime update-mime-database)
  find_program(quimbel_update_desktop update-desktop-database)
  if(quimbel_update_mime)
    execute_process(COMMAND "${quimbel_update_mime}" "${CMAKE_INSTALL_PREFIX}/${quimbel_data_dir}/mime")
  endif()
  if(quimbel_update_desktop)
    execute_process(COMMAND "${quimbel_update_desktop}" -q
                            "${CMAKE_INSTALL_PREFIX}/${quimbel_data_dir}/applications")
  endif()
endif()
]])
