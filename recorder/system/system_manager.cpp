/*
 * Brings the recorder up in stages and takes it down after a command, a termination signal or a
 * fault. Start-up goes from links and handlers in SystemEarlyInit through settings and drivers in
 * SystemInit to the managers and the command loop in SystemRun. The ordinary shutdowns clear the
 * running flag, ask the recording side by message to close, poll its status up to a bound, then
 * end playback, the device threads and the encoder before sync and exit. The fault path runs
 * inside a signal handler, so it keeps little more than the messages, the poll and the sync.
 */
#include "system/system_manager.h"

#include <sys/ipc.h>
#include <sys/msg.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "board_contract.h"
#include "board_path.h"
#include "disk/disk_manager.h"
#include "encoder/encoder_audio.h"
#include "encoder/encoder_data_queue.h"
#include "encoder/encoder_overlay.h"
#include "encoder/encoder_video.h"
#include "event/event_env.h"
#include "event/event_manager.h"
#include "event/event_motion.h"
#include "lanefind/lanefind.h"
#include "lanefind/lanefind_audio.h"
#include "msg_codes.h"
#include "msgq.h"
#include "playback/playback_manager.h"
#include "record/record_mailbox.h"
#include "record/record_manager.h"
#include "system/system_app.h"
#include "system/system_config.h"
#include "system/system_debug.h"
#include "system/system_device.h"
#include "system/system_io_speaker.h"
#include "system/system_log.h"
#include "system/system_ops.h"
#include "system/system_signal.h"
#include "system/system_time.h"
#include "system/system_util.h"
#include "system/system_wdt.h"

#define SRC "system/system.manager"

namespace {

const system_ops& ops() {
    return sys_ops();
}

void send(long type, int code, int spare) {
    msgq_send_code(type, code, 0, spare, SRC, __LINE__);
}

// An event file being written is ended at once and closed with its index while frames still
// flow: the encoder is stopped only after the record manager has closed (or the bound passed).
void tell_recording_to_close(bool disk) {
    send_record_event_stop(1);
    send_record_close();
    // The signal path passes false, so it sends no close message to the disk manager.
    if (disk) send_disk_manager_close();
}

// Ends when the status reads 0 or the polls run out. 60 polls of 100 ms and 6000 polls of 1 ms
// both allow about 6 s; a status that is already 0 costs no sleep.
void wait_recording_closed(int polls, int ms) {
    for (int i = 0; i < polls && ops().record_get_status() != 0; i++) ops().sleep_ms(ms);
}

// Playback and the threads that call the drivers end before the process does; the
// recording has closed (or its bound passed) by now.
void stop_device_users() {
    // A negative state skips the stop call.
    if (ops().playback_get_state() >= 0) ops().playback_stop();
    ops().stop_device_threads();
}

void stop_encoder(int mode) {
    if (mode != 2) return;
    ops().EncoderVideoStopAll();
    printf("[%s:%d] close capture/encoder, and power off rear camera\n", SRC, __LINE__);
}

// A second shutdown (a command while a signal's close runs, or the reverse) must not run
// beside the first: it waits for the first to end the process.
void claim_shutdown() {
    if (signal_claim_shutdown()) return;
    printf("[SYSTEM] shutdown already in progress\n");
    fflush(stdout);
    // pause() returns after each handled signal, so the loop is what holds the losing caller here
    // until the winner exits.
    for (;;) pause();
}

[[noreturn]] void finish(const char* reason) {
    run_system_command(board_path("/bin/sync"));
    // From here on the seven signals take their default action, so none enters sig_handler while
    // exit() is destroying static objects.
    signal_reset();
    printf("[SYSTEM] dravix exits: %s\n", reason);
    fflush(stdout);
    exit(0);
}

}  // namespace

namespace {
constexpr size_t kVersionSize = 16;
// `out` must hold kVersionSize bytes, because the bound is fixed and not passed in. %02d turns 3
// into 03, which gives 2.3.3/140313: 12 characters and the NUL, 13 of the 16 bytes.
void version_text(char* out) {
    snprintf(out, kVersionSize, "%d.%d.%d/%02d%02d%02d", 2, 3, 3, 14, 3, 13);
}
}  // namespace

int firmware_version_string(char* buffer) {
    if (!buffer) return -1;
    version_text(buffer);
    printf("Firmware Version = %s\n", buffer);
    return 0;
}

void SystemPrintBanner(void) {
    char version[kVersionSize];
    version_text(version);
    printf("**********  START Application  **********\n");
    printf("        APP. VERSION       = %s\n", version);
    printf("        COMPILED           = %s %s\n", __TIME__, __DATE__);
    printf("        ProcessID = %d\n", (int)getpid());
    printf("*****************************************\n");
}

// Replaces three values that SystemEarlyInit wrote: vfs_cache_pressure goes from 10000 to 1,
// dirty_expire_centisecs from 1000 to 500 and dirty_writeback_centisecs from 200 to 500. Each row
// holds the value first, then the node.
int SystemSetVmTunables(void) {
    static const char* const kTunables[][2] = {
        {"4096", "/proc/sys/vm/min_free_kbytes"},
        {"500", "/proc/sys/vm/dirty_expire_centisecs"},
        {"500", "/proc/sys/vm/dirty_writeback_centisecs"},
        {"5", "/proc/sys/vm/dirty_background_ratio"},
        {"1", "/proc/sys/vm/dirty_ratio"},
        {"1", "/proc/sys/vm/vfs_cache_pressure"},
        {"100", "/proc/sys/vm/overcommit_ratio"},
    };
    for (const auto& t : kTunables) run_system_command(echo_command(t[0], t[1]));
    sleep_ms(10);
    return 1;
}

int SystemInit(int, char**) {
    SystemLinkModules();
    SystemPrintBanner();
    // Before any thread that reads the queue (the audio recorder among them) starts.
    msgq_init();
    speaker_init();
    audio_rec_init();
    wdt_init();
    dbg_set_level("1", "1");
    dbg_set_level("1", "3");
    dbg_set_level("0", "6");

    printf(">>>>>1.[app] First, system call is used by this\n");
    run_system_command(echo_command("0", "/proc/sys/kernel/hung_task_timeout_secs"));
    printf(">>>>>2.[app] First, system call is used by this\n");

    char partition[256];
    disk_find_mmcblk_partition(partition);
    device_config* profile = DeviceConfigOpen();
    // Without settings the process ends here with status 0, before any driver is loaded.
    if (!SystemConfigInit()) {
        printf("ERROR. load config\n");
        exit(0);
    }
    for (int kind = 1; kind <= 5; kind++) disk_recovery_folder("/mnt/SD0", kind);

    SystemWaitingCfgComplete();
    DeviceLoadDrivers(profile);
    // Needs both the device profile and the loaded settings, so it stays after DeviceConfigOpen
    // and SystemConfigInit.
    SystemSelectCameraType(profile, get_system_config());
    SystemSetChannelCount(1, 0);
    SystemSetVmTunables();
    return 1;
}

void SystemLinkModules(void) {
    const data_queue_env queue_env = {record_get_system_mode, nullptr};
    data_queue_set_env(&queue_env);
    event_link_record({record_get_status, record_get_system_mode, record_get_suspend});
    encoder_video_set_motion_start(create_motion_thread);
    disk_link_event_iframe_time(record_event_first_iframe_time);
}

// The blanks inside some of the values do not reach the nodes: the shell drops them when it splits
// the echo command into words.
void SystemEarlyInit(void) {
    SystemLinkModules();
    // GLib threads are always initialised since GLib 2.32: nothing to do for them here.
    run_system_command(echo_command(" 10000", "/proc/sys/vm/vfs_cache_pressure"));
    run_system_command(echo_command("noop", "/sys/block/mmcblk0/queue/scheduler"));
    run_system_command(echo_command("1000 ", "/proc/sys/vm/dirty_expire_centisecs"));
    run_system_command(echo_command(" 200 ", "/proc/sys/vm/dirty_writeback_centisecs"));
    // The fatal callback is stored first because signal_set_exit_callback also installs the
    // handlers. In the other order, a fault between the two calls would find no callback and end
    // the process without asking the recording to close.
    signal_set_fatal_callback(SystemSignalFatal);
    signal_set_exit_callback(SystemSignalExit);
}

void SystemRun(void) {
    init_disk_manager();
    app_send_msg(MSG_TYPE_UI, MSG_UI_RECORDER_INITIALIZE);
    EncoderVideoInit();
    init_recoding();
    overlay_manager_init();
    init_event_manager();
    init_playback_manager();
    run_system_command(board_path("/bin/echo") + " d > " + board_path("/proc/mux_message"));
    create_lanefind_check_thread();
    init_play_audio_manager();
    AppStart();
}

// The claim comes before any other step, so a losing caller changes nothing. The encoder is
// stopped just for mode 2, after the recording has had its time to take the last frames.
void SystemClose(int mode) {
    claim_shutdown();
    ops().hal_display_alphablend_set_onoff(0);
    system_set_running(0);
    tell_recording_to_close(true);
    printf(GREEN "[SYSTEM] Waiting for recording module closing : record:%#x\n" NORMAL,
           ops().record_get_status());
    wait_recording_closed(60, 100);
    printf(GREEN "[SYSTEM] Waiting for recording module closing : record:%#x\n" NORMAL,
           ops().record_get_status());
    stop_device_users();
    stop_encoder(mode);
    ops().hal_audio_output_set_enable(0);
    finish("close command");
}

// Must not call claim_shutdown: sig_handler has already made the claim, and a second one would
// leave this thread in the pause loop for good.
void SystemSignalExit(void) {
    printf(RED "[%s:%d] [SYSTEM] Recorder  SIGNAL\n" NORMAL, SRC, __LINE__);
    ops().hal_display_alphablend_set_onoff(0);
    system_set_running(0);
    send(MSG_TYPE_PLAY_AUDIO, MSG_PLAY_AUDIO_QUIT, 0);
    tell_recording_to_close(false);
    wait_recording_closed(6000, 1);
    stop_device_users();
    // No mode comes with a signal, so the value that stops the encoder is passed outright.
    stop_encoder(2);
    printf(RED "[%s:%d] [SYSTEM] Recorder  closing\n" NORMAL, SRC, __LINE__);
    finish("signal");
}

// Follows the close command with two additions, the rear camera's power node and the message to
// the UI. It writes out the ending of finish() itself because that message has to go between the
// sync and the exit.
void SystemPowerOff(int mode) {
    claim_shutdown();
    ops().hal_display_alphablend_set_onoff(0);
    system_set_running(0);
    send(MSG_TYPE_PLAY_AUDIO, MSG_PLAY_AUDIO_QUIT, 0);
    tell_recording_to_close(true);
    printf(GREEN "[SYSTEM] Waiting for recording module closing\n" NORMAL);
    wait_recording_closed(6000, 1);
    stop_device_users();
    stop_encoder(mode);
    run_system_command(echo_command("0", zr::board_contract::kRearCameraPower));
    printf(GREEN "[SYSTEM] Recorder  closing\n" NORMAL);
    run_system_command(board_path("/bin/sync"));
    // Sent after the sync, so the UI hears of the close once the cached file data has been pushed
    // out.
    app_send_msg(MSG_TYPE_UI, MSG_UI_CLOSED_DRAVIX);
    signal_reset();
    printf("[SYSTEM] dravix exits: power-off command\n");
    fflush(stdout);
    exit(0);
}

namespace {

// Builds the message on the stack and calls msgsnd directly, for use inside the signal handler.
// IPC_NOWAIT makes a full queue fail at once instead of blocking; the message is then lost and the
// caller's poll runs on to its bound.
void raw_send(long type, int code, int spare) {
    msgq_msg m;
    memset(&m, 0, sizeof m);
    m.mtype = type;
    m.code = code;
    m.spare = spare;
    msgsnd(msgq_id(), &m, MSGQ_PAYLOAD_SIZE, IPC_NOWAIT);
}

}  // namespace

void SystemSignalFatal(int) {
    // The faulting thread cannot go on and locks may be held: no stdio, no allocation. The
    // recording threads still run, so let them close their files before the process ends.
    signal_safe_write(RED "[" SRC "] [SYSTEM] Recorder  SIGNAL\n" NORMAL);
    system_set_running(0);
    raw_send(MSG_TYPE_PLAY_AUDIO, MSG_PLAY_AUDIO_QUIT, 0);
    // Both record messages have the same type, and a System V queue keeps the order within a type,
    // so the event stop is read before the close.
    raw_send(MSG_TYPE_RECORD, MSG_RECORD_EVENT_STOP, 1);
    raw_send(MSG_TYPE_RECORD, MSG_RECORD_CLOSE, 0);
    struct timespec ms = {0, 1000000};
    // The pause is 1,000,000 ns, so 6000 rounds give the same bound of about 6 s as the signal
    // path.
    for (int i = 0; i < 6000 && ops().record_get_status() != 0; i++) nanosleep(&ms, nullptr);
    signal_safe_write(RED "[" SRC "] [SYSTEM] Recorder  closing\n" NORMAL);
    sync();
    // _exit skips exit handlers, static destructors and the stdio flush, which could wait on a
    // lock the faulting thread holds.
    _exit(0);
}
