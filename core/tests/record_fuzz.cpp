/*
 * Passes each input that libFuzzer generates unchanged to the record readers.
 */
#include "core/tests/record_exercise.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    vx::exercise_record_readers({data, size});
    return 0;
}
