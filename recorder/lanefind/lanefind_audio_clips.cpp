// The alert clips, built into the program's read-only data from lanefind/clips/*.pcm (made by
// lanefind/clips/make_clips.sh).
#include "lanefind/lanefind_audio.h"

#ifndef ZR_CLIP_DIR
#error "ZR_CLIP_DIR must name the folder of the clip files"
#endif

// Places a file's bytes between two labels. The push and pop of the section return the assembler
// to where the compiler was, and .hidden keeps the labels inside the linked program.
#define ZR_EMBED_CLIP(sym, file)                                                 \
    asm(".pushsection .rodata\n.balign 4\n.hidden " #sym "_begin\n.hidden " #sym \
        "_end\n.global " #sym "_begin\n.global " #sym "_end\n" #sym              \
        "_begin:\n.incbin \"" ZR_CLIP_DIR "/" file "\"\n" #sym "_end:\n.popsection\n")

ZR_EMBED_CLIP(zr_clip_warning, "warning.pcm");
ZR_EMBED_CLIP(zr_clip_second, "second.pcm");
ZR_EMBED_CLIP(zr_clip_alarm, "alarm.pcm");

// C linkage makes these names match the assembler labels. They are declared as arrays because the
// label's address is wanted, not a pointer stored there.
extern "C" const unsigned char zr_clip_warning_begin[], zr_clip_warning_end[];
extern "C" const unsigned char zr_clip_second_begin[], zr_clip_second_end[];
extern "C" const unsigned char zr_clip_alarm_begin[], zr_clip_alarm_end[];

// The size is the distance between the labels, so replacing a clip file needs no change here. An
// unlisted id gives null and 0 bytes.
play_audio_clip play_audio_get_clip(play_audio_clip_id id) {
    switch (id) {
        case PLAY_AUDIO_CLIP_WARNING:
            return {zr_clip_warning_begin, (size_t)(zr_clip_warning_end - zr_clip_warning_begin)};
        case PLAY_AUDIO_CLIP_SECOND:
            return {zr_clip_second_begin, (size_t)(zr_clip_second_end - zr_clip_second_begin)};
        case PLAY_AUDIO_CLIP_ALARM:
            return {zr_clip_alarm_begin, (size_t)(zr_clip_alarm_end - zr_clip_alarm_begin)};
    }
    return {nullptr, 0};
}
