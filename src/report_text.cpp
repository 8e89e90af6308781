#include "report_text.h"

#include <cinttypes>
#include <cstdio>

#include "messages.h"

void report_text(const scan_event& event) {
    switch (event.kind) {
        case scan_event_kind::song_accepted:
            std::printf("Found hmp-song at position: %" PRIu64 " length: %" PRIu64 " Bytes\n",
                        event.offset, event.length);
            // Flushed per song, so that the lines of written songs survive an interrupt.
            flush_stdout_or_fail();
            break;
        case scan_event_kind::song_note:
            warn_about(event.name, "%s", event.note.c_str());
            break;
        case scan_event_kind::song_written:
        case scan_event_kind::song_skipped:
            break;
    }
}
