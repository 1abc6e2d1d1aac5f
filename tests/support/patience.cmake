# Read by CTest, after the cases of one test binary are known: stretches
# their timeout by the factor their waits use (support/patience.hpp), taken
# from VELLORAN_TEST_PATIENCE when the tests run, else the header's default.
# Needs VELLORAN_PATIENCE_CASES (the cases) and VELLORAN_PATIENCE_BASE (the
# timeout in seconds at factor 1).

set(_factor "$ENV{VELLORAN_TEST_PATIENCE}")
if(_factor STREQUAL "")
  file(STRINGS "${CMAKE_CURRENT_LIST_DIR}/patience.hpp" _line
    REGEX "k_default_patience = [0-9.]+")
  string(REGEX REPLACE ".*k_default_patience = ([0-9.]+).*" "\\1" _factor "${_line}")
endif()
# A factor that is no number is left to the binaries, which stop on it.
if(_factor MATCHES "^([0-9]+)(\\.([0-9]*))?$")
  set(_whole "${CMAKE_MATCH_1}")
  string(SUBSTRING "${CMAKE_MATCH_3}000" 0 3 _thousandths)
  math(EXPR _milli "${_whole} * 1000 + 1${_thousandths} - 1000")
  math(EXPR _timeout "(${VELLORAN_PATIENCE_BASE} * ${_milli} + 999) / 1000")
  if(_timeout GREATER 0 AND VELLORAN_PATIENCE_CASES)
    set_tests_properties(${VELLORAN_PATIENCE_CASES} PROPERTIES TIMEOUT ${_timeout})
  endif()
endif()
