// libFuzzer target: the AdLib bank reader and the FM driver model on arbitrary bytes. A bank is
// read or refused with a reason, never read outside the input; the bytes after its first
// kilobyte are played as MIDI channel events, three at a time, through the driver with the bank
// as both melodic and drum bank, and every register written lies in the chip's two sets.

#include <cstdint>
#include <cstdlib>
#include <string>

#include "audio/opl/opl_bank.h"
#include "audio/opl/opl_driver.h"

namespace {

void check(bool ok) {
    if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    constexpr size_t bank_part = 1024;
    const size_t bank_size = size < bank_part ? size : bank_part;
    opl_bank bank;
    std::string why;
    if (!read_opl_bank(data, bank_size, bank, why)) {
        check(!why.empty() && bank.instruments.empty());
        return 0;
    }
    check(bank.instruments.size() * 12 <= bank_size);
    for (const int voices : {opl3_voices, opl2_voices}) {
        opl_driver driver;
        start_opl_driver(driver, voices, &bank, &bank);
        for (size_t at = bank_size; at + 3 <= size; at += 3) {
            drive_opl_event(driver, data + at, 3);
            for (const opl_write& w : driver.writes) check(w.reg < 0x200);
            driver.writes.clear();
        }
    }
    return 0;
}
