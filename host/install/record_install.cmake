# Run by the install before it copies anything: writes quimbel_install_record, for uninstall.sh,
# with the DESTDIR on its first line and, on the lines below, the folders that this install
# creates: for each of quimbel_install_folders (relative to the prefix) that does not exist
# yet, its outermost missing parent.
set(created "")
foreach(folder IN LISTS quimbel_install_folders)
  set(path "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/${folder}")
  cmake_path(NORMAL_PATH path)
  set(outermost "")
  while(NOT EXISTS "${path}")
    set(outermost "${path}")
    cmake_path(GET path PARENT_PATH path)
  endwhile()
  if(outermost)
    list(APPEND created "${outermost}")
  endif()
endforeach()
list(REMOVE_DUPLICATES created)
list(JOIN created "\n" created)
file(WRITE "${quimbel_install_record}" "$ENV{DESTDIR}\n${created}\n")
