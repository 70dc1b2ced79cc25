// SPDX-License-Identifier: GPL-2.0-or-later
/*
 * Runs inside the test kernel after both modules are loaded: checks the module's user-space
 * entry points. Prints one line per failed check and "ZR_KTEST: PASS" when all hold.
 */
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "zr_mux_abi.h"

// Failed checks only add up here; nothing stops the run, and main turns the total into the verdict
// line and the exit status.
static int failures;

// The condition is evaluated once, so a system call can stand in it. A failure doesn't leave the
// caller, which must test a descriptor or mapping again before using it.
#define CHECK(cond, ...)                                                      \
	do {                                                                  \
		if (!(cond)) {                                                \
			printf("ZR_KTEST: FAIL %s:%d: ", __FILE__, __LINE__); \
			printf(__VA_ARGS__);                                  \
			printf(" (errno %d)\n", errno);                       \
			failures++;                                           \
		}                                                             \
	} while (0)

/* The monotonic clock in ms: waits are bounded by time, not by a number of turns. */
static long long now_ms(void)
{
	struct timespec t;

	clock_gettime(CLOCK_MONOTONIC, &t);
	// The LL constant makes the product 64-bit even where time_t and long are 32 bits wide.
	return t.tv_sec * 1000LL + t.tv_nsec / 1000000;
}

static const char usage[] = "usage : echo e(enable)/d(disable) > /proc/mux_message\n";

static void check_nodes(void)
{
	struct stat st;

	CHECK(stat("/dev/zr_mux", &st) == 0 && S_ISCHR(st.st_mode), "/dev/zr_mux is a char device");
	CHECK(major(st.st_rdev) == ZR_MUX_MAJOR && minor(st.st_rdev) == ZR_MUX_MINOR,
	      "/dev/zr_mux is %u:%u", major(st.st_rdev), minor(st.st_rdev));
	CHECK(stat("/dev/fbrefresh", &st) == 0 && S_ISCHR(st.st_mode), "/dev/fbrefresh exists");
}

static void check_proc(void)
{
	char buf[128];
	size_t got = 0;
	ssize_t n;
	int fd = open("/proc/mux_message", O_RDWR);

	CHECK(fd >= 0, "open /proc/mux_message");
	if (fd < 0)
		return;
	/* Small reads must walk through the line and then end. */
	while ((n = read(fd, buf + got, 10)) > 0 && got < sizeof(buf) - 10)
		got += n;
	// The line has 54 characters, so it arrives as five reads of ten and one of four.
	CHECK(got == strlen(usage) && memcmp(buf, usage, got) == 0,
	      "proc read gives the usage line");
	// A failed read ends the loop too, with -1; only 0 is a proper end of file.
	CHECK(n == 0, "proc read ends after the line");
	CHECK(write(fd, "e", 1) == 1, "proc write e");
	// The whole length must be reported as taken: after a short count a writer such as echo sends
	// the rest, which here would begin with the refused x.
	CHECK(write(fd, "dxyz", 4) == 4, "proc write d returns the count");
	// Cleared so that an EFAULT left by an earlier call can't satisfy the check.
	errno = 0;
	CHECK(write(fd, "x", 1) == -1 && errno == EFAULT, "proc write x fails with EFAULT");
	CHECK(write(fd, "e", 1) == 1, "proc write e again");
	close(fd);
}

static void check_fbrefresh(void)
{
	int fd = open("/dev/fbrefresh", O_RDWR);
	char data[300] = { 0 };

	CHECK(fd >= 0, "open /dev/fbrefresh");
	if (fd < 0)
		return;
	CHECK(write(fd, data, sizeof(data)) == (ssize_t)sizeof(data), "fbrefresh write count");
	CHECK(ioctl(fd, 0x1234, 0) == 0, "fbrefresh unknown ioctl returns 0");
	CHECK(ioctl(fd, IOCTL_FBREFRESH_AUTO_ON, 0) == 0, "fbrefresh auto on");
	CHECK(ioctl(fd, IOCTL_FBREFRESH_AUTO_OFF, 0) == 0, "fbrefresh auto off");
	close(fd);
}

static void check_mmap(int fd)
{
	unsigned char *p;
	size_t i;

	// The length is the recorder's, 8294400 bytes, more than the region's 3686400; the test
	// touches only the region's part.
	p = mmap(NULL, ZR_MUX_RECORDER_MAP_SIZE, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
	CHECK(p != MAP_FAILED, "mmap of %u bytes", ZR_MUX_RECORDER_MAP_SIZE);
	if (p != MAP_FAILED) {
		// One mark in each of the 900 pages, the page number's low byte: page 1 holds 1, page 255
		// holds 255, page 256 holds 0 again. Pages wrongly sharing memory would mostly show up as
		// a mismatch.
		for (i = 0; i < ZR_MUX_REGION_SIZE; i += 4096)
			p[i] = (unsigned char)(i >> 12);
		p[ZR_MUX_REGION_SIZE - 1] = 0x5a;
		for (i = 0; i < ZR_MUX_REGION_SIZE; i += 4096)
			if (p[i] != (unsigned char)(i >> 12))
				break;
		// The index gets to the region's end only if no page broke off the loop.
		CHECK(i >= ZR_MUX_REGION_SIZE && p[ZR_MUX_REGION_SIZE - 1] == 0x5a,
		      "mapped region keeps what is written");
		munmap(p, ZR_MUX_RECORDER_MAP_SIZE);
	}
	errno = 0;
	p = mmap(NULL, ZR_MUX_REGION_SIZE - 4096, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
	CHECK(p == MAP_FAILED && errno == EINVAL, "a mapping shorter than the region is refused");
	/* A second mapping sees the same memory. */
	p = mmap(NULL, ZR_MUX_REGION_SIZE, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
	// The first mapping is gone by now, so these values must have been kept by the region itself.
	CHECK(p != MAP_FAILED && p[ZR_MUX_REGION_SIZE - 1] == 0x5a && p[4096] == 1,
	      "a second mapping shows the same region");
	if (p != MAP_FAILED)
		munmap(p, ZR_MUX_REGION_SIZE);
}

static void check_ioctls(int fd)
{
	struct zr_mux_layout layout = { .mode = 0, .ch = { 1, 0 }, .pip_w = 399, .pip_h = 239 };
	struct zr_mux_res res = { .width = 720, .height = 576 };
	struct zr_mux_zoom zoom = { { 10, 10, 301, 200 }, { 0, 0, 400, 240 } };
	int v;

	// Preset to a value other than 0, so that a 0 afterwards must have come from the driver.
	v = 7;
	CHECK(ioctl(fd, IOCTL_GET_MUX_ALGO_READY, &v) == 0 && v == 0, "0x912 gives 0");
	v = 7;
	CHECK(ioctl(fd, IOCTL_GET_MUX_MOTION0_READY, &v) == 0 && v == 0, "0x916 gives 0");
	CHECK(ioctl(fd, IOCTL_SET_MUX_LIVE, 0) == 0, "0x100");
	CHECK(ioctl(fd, IOCTL_SET_MUX_DISP, &layout) == 0, "0x200");
	CHECK(ioctl(fd, IOCTL_SET_MUX_ZOOM, &zoom) == 0, "0x300");
	CHECK(ioctl(fd, IOCTL_SET_MUX_ZOOMOUT, 0) == 0, "0x302");
	// 720 x 576 at one and a half bytes a pixel is 622080, exactly ZR_MUX_OUT_BUF_SIZE, so the
	// largest allowed picture is accepted.
	CHECK(ioctl(fd, IOCTL_SET_MUX_CVBS_RES, &res) == 0, "0x600");
	v = 0;
	CHECK(ioctl(fd, IOCTL_SET_MUX_ROTATE, &v) == 0, "0x500");
	v = 1;
	CHECK(ioctl(fd, IOCTL_SET_MUX_LCD_ONOFF, &v) == 0, "0x400 on");
	CHECK(ioctl(fd, IOCTL_SET_MUX_DISP_ONOFF, &v) == 0, "0x403 on");
	v = 0;
	CHECK(ioctl(fd, IOCTL_SET_MUX_DISP_ONOFF, &v) == 0, "0x403 off");
	v = 0x55;
	CHECK(ioctl(fd, 0x902, &v) == 0 && v == 0x55, "0x902 returns 0 and writes nothing");

	// Channels run from 0 to 3, so 4 is the first number out of range.
	layout.ch[0] = 4;
	errno = 0;
	CHECK(ioctl(fd, IOCTL_SET_MUX_DISP, &layout) == -1 && errno == EINVAL,
	      "0x200 with channel 4 is refused");
	// This picture would need 3110400 bytes, five times a composed-frame buffer.
	res.width = 1920;
	res.height = 1080;
	errno = 0;
	CHECK(ioctl(fd, IOCTL_SET_MUX_CVBS_RES, &res) == -1 && errno == EINVAL,
	      "0x600 larger than the frame buffers is refused");

	errno = 0;
	CHECK(ioctl(fd, IOCTL_GET_MUX_ALGO_READY, (void *)8) == -1 && errno == EFAULT,
	      "0x912 with a bad pointer gives EFAULT");
	errno = 0;
	CHECK(ioctl(fd, IOCTL_SET_MUX_FPS, (void *)8) == -1 && errno == EFAULT,
	      "0x104 with a bad pointer gives EFAULT");
	errno = 0;
	CHECK(ioctl(fd, IOCTL_SET_MUX_DISP, (void *)8) == -1 && errno == EFAULT,
	      "0x200 with a bad pointer gives EFAULT");
}

/*
 * The frame path in the kernel: the stub's camera feeds test frames through live hook 2, the
 * composition thread scales them into an output buffer that the output thread shows, and the
 * lane image lands in the mapped region. The test frame's Y is 50 left, 200 right, 20 more
 * below its middle; the stub's scaler takes the nearest pixel.
 */
static void check_frame_path(int fd)
{
	struct zr_mux_layout layout = { .mode = 0, .ch = { 2, 1 }, .pip_w = 400, .pip_h = 240 };
	// Expected Y at the quarter centres: top left, top right, bottom left, bottom right. In the
	// 400 x 240 lane image quarter 3 is read at row 180, column 300, which is offset 72300, and
	// must be 220.
	static const int quarters[4] = { 50, 200, 70, 220 };
	unsigned int fed = 0, scaled = 0, shown = 0, w = 0, h = 0;
	int q[4] = { 0 }, v, i, stats, status = 0, parsed = 0;
	long long until;
	pid_t feeder = -1;
	unsigned char *m;
	char text[160] = { 0 };
	ssize_t n;

	m = mmap(NULL, ZR_MUX_RECORDER_MAP_SIZE, PROT_READ, MAP_SHARED, fd, 0);
	CHECK(m != MAP_FAILED, "mmap for the frame path");
	if (m == MAP_FAILED)
		return;
	CHECK(ioctl(fd, IOCTL_SET_MUX_DISP, &layout) == 0, "0x200 front full screen");
	v = 0;
	CHECK(ioctl(fd, IOCTL_SET_MUX_ROTATE, &v) == 0, "0x500 no rotation");
	// Drops any earlier ready mark, so the wait below can only end with an image from this feed.
	CHECK(ioctl(fd, IOCTL_CLR_MUX_ALGO_READY, 0) == 0, "0x911");
	v = 1;
	CHECK(ioctl(fd, IOCTL_SET_MUX_LCD_ONOFF, &v) == 0, "0x400 on");
	CHECK(ioctl(fd, IOCTL_SET_MUX_DISP_ONOFF, &v) == 0, "0x403 on");

	stats = open("/proc/zr_stub_frames", O_RDWR);
	CHECK(stats >= 0, "open /proc/zr_stub_frames");
	if (stats < 0)
		goto out;
	/* The camera runs in a child; the lane reader takes the image meanwhile, as it would. */
	feeder = fork();
	// The child leaves by _exit, which doesn't flush stdio; otherwise output buffered before the
	// fork could be printed twice.
	if (feeder == 0)
		_exit(write(stats, "2 90", 4) == 4 ? 0 : 1);
	CHECK(feeder > 0, "fork the camera");
	v = 0;
	until = now_ms() + 10000;
	while (feeder > 0 && v != 1 && now_ms() < until) {
		CHECK(ioctl(fd, IOCTL_GET_MUX_ALGO_READY, &v) == 0, "0x912");
		if (v != 1)
			usleep(20000);
	}
	// Without a ready image the quarter checks below are skipped, as there is nothing to compare.
	CHECK(v == 1, "a lane image is ready");
	/* 400 x 240 at the region's start. */
	for (i = 0; v == 1 && i < 4; i++)
		CHECK(m[(60 + (i / 2) * 120) * 400 + 100 + (i % 2) * 200] == quarters[i],
		      "lane image quarter %d is %d", i,
		      m[(60 + (i / 2) * 120) * 400 + 100 + (i % 2) * 200]);
	// After a failed fork the first test stops the expression, so waitpid isn't called with -1,
	// which would mean any child.
	CHECK(feeder > 0 && waitpid(feeder, &status, 0) == feeder && WIFEXITED(status) &&
		      WEXITSTATUS(status) == 0,
	      "90 frames fed on channel 2");
	/* The last composed frames reach the screen after the feed: until it shows the picture. */
	until = now_ms() + 5000;
	for (;;) {
		memset(text, 0, sizeof(text));
		// Reading at offset 0 gets the report from its start on every turn, whatever the file
		// position shared with the child. The last byte stays zero and ends the string.
		n = pread(stats, text, sizeof(text) - 1, 0);
		parsed = n > 0 &&
			 sscanf(text, "fed %u scaled %u shown %u size %ux%u quarters %d %d %d %d",
				&fed, &scaled, &shown, &w, &h, &q[0], &q[1], &q[2], &q[3]) == 9;
		if ((parsed && shown >= 10 && !memcmp(q, quarters, sizeof(q))) || now_ms() >= until)
			break;
		usleep(20000);
	}
	CHECK(parsed, "stub report: %s", text);
	CHECK(fed == 90, "90 frames fed, %u", fed);
	// Ten of the 90 frames suffice, so the check doesn't depend on every fed frame being composed.
	CHECK(scaled >= 10 && shown >= 10, "frames composed (%u) and shown (%u)", scaled, shown);
	CHECK(w == 800 && h == 480, "video layer %ux%u", w, h);
	for (i = 0; i < 4; i++)
		CHECK(q[i] == quarters[i], "shown frame quarter %d is %d", i, q[i]);
	close(stats);
// Also reached when the stub's report can't be opened, so the display is switched off and the
// mapping released either way.
out:
	v = 0;
	CHECK(ioctl(fd, IOCTL_SET_MUX_DISP_ONOFF, &v) == 0, "0x403 off");
	munmap(m, ZR_MUX_RECORDER_MAP_SIZE);
}

int main(void)
{
	int fd;

	check_nodes();
	check_proc();
	check_fbrefresh();
	fd = open("/dev/zr_mux", O_RDWR);
	CHECK(fd >= 0, "open /dev/zr_mux");
	if (fd >= 0) {
		// The page marks are checked before check_frame_path has an image written into the same
		// region.
		check_mmap(fd);
		check_ioctls(fd);
		check_frame_path(fd);
		close(fd);
	}
	printf("ZR_KTEST: %s\n", failures ? "FAIL" : "PASS");
	return failures ? 1 : 0;
}
