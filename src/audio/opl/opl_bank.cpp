/*
 * Decodes a bank file into one instrument per name, and packs an instrument's fields into the
 * chip's register bytes. Reading checks the header, then the places of the two tables, then each
 * name's index as it is met, before the bytes concerned are touched. Field values are kept as the
 * file has them and cut to their bit widths only when the registers are packed.
 */
#include "audio/opl/opl_bank.h"

#include "directories/directory_bytes.h"

namespace {

constexpr size_t header_size = 28;
constexpr size_t name_size = 12;
constexpr size_t instrument_size = 30;
constexpr size_t operator_size = 13;

// The wave comes separately because a record stores both waves after its two operators, outside
// these 13 bytes.
opl_operator operator_at(const uint8_t* p, uint8_t wave) {
    opl_operator op;
    op.key_scale_level = p[0];
    op.multiple = p[1];
    op.feedback = p[2];
    op.attack = p[3];
    op.sustain = p[4];
    op.sustaining = p[5];
    op.decay = p[6];
    op.release = p[7];
    op.level = p[8];
    op.tremolo = p[9];
    op.vibrato = p[10];
    op.scale_rate = p[11];
    op.connection = p[12];
    op.wave = wave;
    return op;
}

// [offset, offset + count * record) lies within `size`, without overflowing.
bool table_fits(uint64_t offset, uint64_t count, uint64_t record, uint64_t size) {
    return offset <= size && count * record <= size - offset;
}

// Each field is masked to its width so that an oversized byte cannot spill into its neighbour:
// attack 15 with decay 2 packs to 0xF2, and so does attack 0x1F.
void operator_registers(const opl_operator& op, uint8_t (&out)[5]) {
    out[0] = static_cast<uint8_t>((op.tremolo ? 0x80 : 0) | (op.vibrato ? 0x40 : 0) |
                                  (op.sustaining ? 0x20 : 0) | (op.scale_rate ? 0x10 : 0) |
                                  (op.multiple & 0x0F));
    out[1] = static_cast<uint8_t>(((op.key_scale_level & 3) << 6) | (op.level & 0x3F));
    out[2] = static_cast<uint8_t>(((op.attack & 0x0F) << 4) | (op.decay & 0x0F));
    out[3] = static_cast<uint8_t>(((op.sustain & 0x0F) << 4) | (op.release & 0x0F));
    out[4] = static_cast<uint8_t>(op.wave & 0x07);
}

}  // namespace

opl_registers registers_of(const opl_instrument& instrument) {
    opl_registers registers;
    operator_registers(instrument.modulator, registers.modulator);
    operator_registers(instrument.carrier, registers.carrier);
    // The bank's connection is 1 for frequency modulation, which the chip's bit 0 calls 0.
    registers.feedback_connection = static_cast<uint8_t>(
        ((instrument.modulator.feedback & 7) << 1) | (instrument.modulator.connection ? 0 : 1));
    return registers;
}

bool read_opl_bank(const uint8_t* data, size_t size, opl_bank& bank, std::string& why) {
    bank = opl_bank{};
    if (size < header_size) {
        why = "shorter than a bank's header";
        return false;
    }
    const uint16_t used = little_u16(data + 8);
    const uint16_t entries = little_u16(data + 10);
    const uint32_t names = little_u32(data + 12);
    const uint32_t table = little_u32(data + 16);
    if (entries == 0) {
        why = "it holds no instruments";
        return false;
    }
    if (names < header_size || table < header_size) {
        why = "its name list or instrument data lies inside its header";
        return false;
    }
    if (used > entries) {
        why = "more names in use (" + std::to_string(used) + ") than in all (" +
              std::to_string(entries) + ")";
        return false;
    }
    if (!table_fits(names, entries, name_size, size)) {
        why = "its name list (" + std::to_string(entries) + " names at " + std::to_string(names) +
              ") runs past the end of the file";
        return false;
    }
    // Only the table's start can be checked here, as the header gives no instrument count; the
    // indices are checked one by one below.
    if (table > size) {
        why =
            "its instrument data (at " + std::to_string(table) + ") lies past the end of the file";
        return false;
    }
    // Whole records only: 65 bytes from the table's start make 2 instruments, so the highest index
    // accepted is 1.
    const size_t instruments = (size - table) / instrument_size;
    bank.version = little_u16(data);
    bank.names_used = used;
    bank.instruments.reserve(entries);
    // Goes through names not in use too, so that positions match the name list; names that share
    // an index each get their own copy.
    for (size_t n = 0; n < entries; ++n) {
        const uint8_t* record = data + names + n * name_size;
        const uint16_t index = little_u16(record);
        if (index >= instruments) {
            why = "name " + std::to_string(n) + " names instrument " + std::to_string(index) +
                  ", past the end of the file";
            // Earlier names may already have been added, so the bank is emptied again.
            bank = opl_bank{};
            return false;
        }
        const uint8_t* p = data + table + size_t{index} * instrument_size;
        opl_instrument instrument;
        instrument.name = padded_name(record + 3, 9);
        instrument.percussive = p[0] != 0;
        instrument.voice = p[1];
        // The waves are the record's last two bytes: 2 + 2 * 13 = 28 for the modulator, 29 for the
        // carrier.
        instrument.modulator = operator_at(p + 2, p[2 + 2 * operator_size]);
        instrument.carrier = operator_at(p + 2 + operator_size, p[3 + 2 * operator_size]);
        bank.instruments.push_back(std::move(instrument));
    }
    return true;
}
