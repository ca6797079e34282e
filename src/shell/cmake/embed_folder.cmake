# Compiles every file under FOLDER into C source for a GResource bundle:
# cmake -DFOLDER=... -DPREFIX=/player/site -DC_NAME=... -DOUT=....c -DCOMPILER=glib-compile-resources -P embed_folder.cmake
# The bundle registers itself only when <C_NAME>_register_resource() is called.
file(GLOB_RECURSE files RELATIVE "${FOLDER}" "${FOLDER}/*")
list(SORT files)
if(NOT files)
  message(FATAL_ERROR "nothing to embed in ${FOLDER}")
endif()
set(xml "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<gresources>\n  <gresource prefix=\"${PREFIX}\">\n")
foreach(file IN LISTS files)
  string(REPLACE "&" "&amp;" name "${file}")
  string(REPLACE "<" "&lt;" name "${name}")
  string(REPLACE ">" "&gt;" name "${name}")
  string(APPEND xml "    <file>${name}</file>\n")
endforeach()
string(APPEND xml "  </gresource>\n</gresources>\n")
get_filename_component(out_dir "${OUT}" DIRECTORY)
file(MAKE_DIRECTORY "${out_dir}")
file(WRITE "${OUT}.gresource.xml" "${xml}")
execute_process(
  COMMAND "${COMPILER}" "--sourcedir=${FOLDER}" "--target=${OUT}" --generate-source
          "--c-name=${C_NAME}" --manual-register "${OUT}.gresource.xml"
  RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "glib-compile-resources failed for ${FOLDER}")
endif()
