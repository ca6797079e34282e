# Builds the front end into OUT_DIR: cmake -DWEB_DIR=... -DOUT_DIR=... -DNPM=... -P build_web.cmake
if(NOT EXISTS "${WEB_DIR}/node_modules")
  message(FATAL_ERROR "${WEB_DIR}/node_modules is missing: run scripts/bootstrap (make does) before building the player")
endif()
execute_process(
  COMMAND "${NPM}" run build --silent -- --outDir "${OUT_DIR}" --emptyOutDir
  WORKING_DIRECTORY "${WEB_DIR}"
  RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "the front end's build failed (npm run build in ${WEB_DIR})")
endif()
if(NOT EXISTS "${OUT_DIR}/index.html")
  message(FATAL_ERROR "the front end's build wrote no index.html into ${OUT_DIR}")
endif()
