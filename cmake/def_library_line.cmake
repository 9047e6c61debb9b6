# Run after the DLL is linked (cmake -DDEF_FILE=... -DDLL_NAME=... -P):
# the linker's .def file names the exports only; a LIBRARY line in front
# names the DLL they belong to, so an import library made from the file
# alone (lib /def:, dlltool -d) imports from the right DLL.
file(READ "${DEF_FILE}" text)
if(NOT text MATCHES "^LIBRARY ")
  file(WRITE "${DEF_FILE}" "LIBRARY ${DLL_NAME}\n${text}")
endif()
