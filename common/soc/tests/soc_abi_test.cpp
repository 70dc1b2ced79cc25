// The ABI headers compile on their own in both builds; the layouts are pinned by their
// static_asserts. These checks pin the request numbers against the V4L2 encoding they use.
#include <gtest/gtest.h>
#include <linux/videodev2.h>

#include "capture_abi.h"
#include "vpu_abi.h"

TEST(SocAbi, CaptureRequestsEncodeTheirBlockSizes) {
    EXPECT_EQ(CAP_SET_CAMERA_FRAME, (unsigned long)_IOWR('V', 0xcf, cap_frame_block));
    EXPECT_EQ(CAP_SET_GSENSOR_INFO, (unsigned long)_IOC(_IOC_READ | _IOC_WRITE, 'V', 0xcc, 12));
    EXPECT_EQ(CAP_SET_DEBUG, (unsigned long)_IOWR('V', 0xd0, int));
    EXPECT_EQ(cap_osd_request(3), CAP_WRITE_OSD3);
    EXPECT_EQ(cap_osd_request(4), 0u);
    EXPECT_EQ(cap_gps_lat_flag(cap_gps_flags(1, 2, 0xAB)), 1u);
    EXPECT_EQ(cap_gps_long_flag(cap_gps_flags(1, 2, 0xAB)), 2u);
    EXPECT_EQ(cap_gps_reserved(cap_gps_flags(1, 2, 0xAB)), 0xABu);
}
