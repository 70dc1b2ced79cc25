// The recording-file test helpers, shared with the record module's tests.
#include "record/tests/avi_test_support.cpp"
