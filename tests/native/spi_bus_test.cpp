// The SPI bus lock's owners and the stopping of an abandoned transfer:
// neither is reachable from Python alone (the other lock owners are native
// background users; a stopped transfer's buffers are the driver's concern).
#include <gtest/gtest.h>

#include "ports/zephyr-zv/common-hal/busio/SPI.h"
#include "ports/zephyr-zv/platform/devices/devicetree.h"
#include "ports/zephyr-zv/platform/devices/dev_errno.h"
#include "ports/zephyr-zv/platform/devices/gpio.h"
#include "ports/zephyr-zv/platform/devices/spi_model.h"

#include <cstring>

namespace {

const char display_token = 0;  // a background user's identity
const char other_token = 0;

TEST(SpiBusLock, BackgroundUserSkipsWhilePythonHoldsTheBus) {
    busio_spi_obj_t bus;
    common_hal_busio_spi_construct_from_device(&bus, ZV_DT_SPI0);
    ASSERT_TRUE(common_hal_busio_spi_try_lock(&bus));
    EXPECT_TRUE(common_hal_busio_spi_has_lock(&bus));
    // Same thread, other owner: refused, and Python keeps its lock.
    EXPECT_FALSE(common_hal_busio_spi_try_lock_owner(&bus, &display_token));
    common_hal_busio_spi_unlock_owner(&bus, &display_token);  // not the holder: nothing
    EXPECT_TRUE(common_hal_busio_spi_has_lock(&bus));
    // Python may nest its own lock.
    EXPECT_TRUE(common_hal_busio_spi_try_lock(&bus));
    common_hal_busio_spi_unlock(&bus);
    EXPECT_TRUE(common_hal_busio_spi_has_lock(&bus));
    common_hal_busio_spi_unlock(&bus);
    EXPECT_FALSE(common_hal_busio_spi_has_lock(&bus));
    // Free again: the background user gets it, and then Python waits.
    ASSERT_TRUE(common_hal_busio_spi_try_lock_owner(&bus, &display_token));
    EXPECT_FALSE(common_hal_busio_spi_has_lock(&bus));
    EXPECT_FALSE(common_hal_busio_spi_try_lock(&bus));
    EXPECT_FALSE(common_hal_busio_spi_try_lock_owner(&bus, &other_token));
    common_hal_busio_spi_unlock(&bus);  // Python's unlock cannot free another's hold
    EXPECT_FALSE(common_hal_busio_spi_try_lock(&bus));
    common_hal_busio_spi_unlock_owner(&bus, &display_token);
    EXPECT_TRUE(common_hal_busio_spi_try_lock(&bus));
    common_hal_busio_spi_reset(&bus);  // the end of a run frees every hold
    EXPECT_FALSE(common_hal_busio_spi_has_lock(&bus));
    EXPECT_TRUE(common_hal_busio_spi_try_lock_owner(&bus, &other_token));
    common_hal_busio_spi_reset(&bus);
}

TEST(SpiTransfer, AbortStopsTheTransferBeforeTheBuffersGoBack) {
    // An echo device selected by line 9 (active low, driven low here).
    ASSERT_NE(spi_model_add_simple_device(9, false, nullptr, 0), nullptr);
    ASSERT_EQ(gpio_pin_configure(ZV_DT_GPIO0, 9, GPIO_OUTPUT_LOW), 0);
    static uint8_t out[20000], in[20000];
    memset(out, 0x3c, sizeof(out));
    memset(in, 0, sizeof(in));
    struct spi_config config = {100000, (uint16_t)SPI_WORD_SET(8), 0};  // 1.6 s for all of it
    struct spi_buf tx_buf = {out, sizeof(out)}, rx_buf = {in, sizeof(in)};
    struct spi_buf_set tx = {&tx_buf, 1}, rx = {&rx_buf, 1};
    struct k_poll_signal sig;
    k_poll_signal_init(&sig);
    ASSERT_EQ(spi_transceive_signal(ZV_DT_SPI0, &config, &tx, &rx, &sig), 0);
    EXPECT_EQ(spi_transceive_signal(ZV_DT_SPI0, &config, &tx, &rx, &sig), -DEV_EBUSY);
    k_msleep(50);
    spi_transceive_abort(ZV_DT_SPI0);
    unsigned int signaled;
    int result;
    k_poll_signal_check(&sig, &signaled, &result);
    EXPECT_TRUE(signaled);
    EXPECT_EQ(result, -DEV_ECANCELED);
    // Some words were clocked before the stop, the rest never.
    size_t done = 0;
    while (done < sizeof(in) && in[done] == 0x3c) {
        done++;
    }
    EXPECT_GT(done, 0u);
    EXPECT_LT(done, sizeof(in) / 2);
    for (size_t i = done; i < sizeof(in); i++) {
        ASSERT_EQ(in[i], 0) << i;
    }
    // Nothing touches the buffers afterwards, even once the transfer's time
    // would have run out.
    memset(in, 0x77, sizeof(in));
    k_msleep(20);
    spi_transceive_abort(ZV_DT_SPI0);  // nothing running: no effect
    EXPECT_EQ(in[sizeof(in) - 1], 0x77);
    // The bus takes the next transfer.
    k_poll_signal_reset(&sig);
    struct spi_buf small = {out, 4};
    struct spi_buf_set small_tx = {&small, 1};
    ASSERT_EQ(spi_transceive_signal(ZV_DT_SPI0, &config, &small_tx, nullptr, &sig), 0);
    struct k_poll_event ev;
    k_poll_event_init(&ev, K_POLL_TYPE_SIGNAL, &sig);
    ASSERT_EQ(k_poll(&ev, 1, K_MSEC(1000)), 0);
    k_poll_signal_check(&sig, &signaled, &result);
    EXPECT_EQ(result, 0);
}

}  // namespace
