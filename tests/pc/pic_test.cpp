// The 8259A model: the mask, edge-triggered requests, the in-service bit and
// the end of interrupt, through its ports.

#include <gtest/gtest.h>

#include "platform/api/pic_regs.h"
#include "platform/pc/pic8259.h"

namespace {

constexpr std::uint16_t command = 0;
constexpr std::uint16_t data = pic_master_data - pic_master_command;

struct PicTest : ::testing::Test {
  pc::pic8259 pic;
  void unmask_all() { pic.write(data, 0x00); }
};

TEST_F(PicTest, PowerOnMasksIrq4) {
  EXPECT_EQ(pic.read(data), 0xB8);
  EXPECT_EQ(pic.read(data) & pic_irq_bit(4), pic_irq_bit(4));
  pic.set_irq(4, true);
  EXPECT_FALSE(pic.int_output());
  // The request is latched and comes through once unmasked.
  EXPECT_EQ(pic.irr(), pic_irq_bit(4));
  pic.write(data, 0xB8 & ~pic_irq_bit(4));
  EXPECT_TRUE(pic.int_output());
  EXPECT_EQ(pic.acknowledge(), 0x0C);
}

TEST_F(PicTest, AcknowledgeMovesTheRequestInService) {
  unmask_all();
  pic.set_irq(4, true);
  EXPECT_EQ(pic.acknowledge(), pic_master_vector_base + 4);
  EXPECT_EQ(pic.irr(), 0);
  EXPECT_EQ(pic.isr(), pic_irq_bit(4));
  EXPECT_FALSE(pic.int_output());
  pic.write(command, pic_eoi);
  EXPECT_EQ(pic.isr(), 0);
}

TEST_F(PicTest, RequestThatStaysHighAfterEndOfInterruptRaisesNothingNew) {
  unmask_all();
  pic.set_irq(4, true);
  pic.acknowledge();
  pic.write(command, pic_eoi);
  pic.set_irq(4, true);  // still high: no edge
  EXPECT_FALSE(pic.int_output());
  pic.set_irq(4, false);
  EXPECT_FALSE(pic.int_output());
  pic.set_irq(4, true);  // a new rising edge
  EXPECT_TRUE(pic.int_output());
}

TEST_F(PicTest, EdgeDuringServiceWaitsForTheEndOfInterrupt) {
  unmask_all();
  pic.set_irq(4, true);
  pic.acknowledge();
  pic.set_irq(4, false);
  pic.set_irq(4, true);
  EXPECT_FALSE(pic.int_output());  // its own level is in service
  pic.write(command, pic_eoi);
  EXPECT_TRUE(pic.int_output());
}

TEST_F(PicTest, HigherPriorityInterruptsALowerOneInService) {
  unmask_all();
  pic.set_irq(4, true);
  EXPECT_EQ(pic.acknowledge(), 0x0C);
  pic.set_irq(6, true);
  EXPECT_FALSE(pic.int_output());  // lower than IRQ 4
  pic.set_irq(1, true);
  EXPECT_TRUE(pic.int_output());
  EXPECT_EQ(pic.acknowledge(), 0x09);
  // A non-specific end of interrupt ends the highest in service: IRQ 1.
  pic.write(command, pic_eoi);
  EXPECT_EQ(pic.isr(), pic_irq_bit(4));
  pic.write(command, pic_eoi);
  EXPECT_EQ(pic.isr(), 0);
  EXPECT_EQ(pic.acknowledge(), 0x0E);
}

TEST_F(PicTest, SpecificEndOfInterruptEndsTheNamedLevel) {
  unmask_all();
  pic.set_irq(4, true);
  pic.acknowledge();
  pic.set_irq(1, true);
  pic.acknowledge();
  pic.write(command, pic_specific_eoi | 4);
  EXPECT_EQ(pic.isr(), pic_irq_bit(1));
}

TEST_F(PicTest, AcknowledgeWithNothingRequestedIsSpuriousIrq7) {
  unmask_all();
  EXPECT_EQ(pic.acknowledge(), pic_master_vector_base + 7);
  EXPECT_EQ(pic.isr(), 0);
}

TEST_F(PicTest, Ocw3SelectsWhatTheCommandPortReads) {
  pic.set_irq(4, true);
  pic.write(data, 0x00);
  EXPECT_EQ(pic.read(command), pic_irq_bit(4));  // IRR by default
  pic.acknowledge();
  pic.write(command, pic_ocw3 | pic_ocw3_read | pic_ocw3_read_isr);
  EXPECT_EQ(pic.read(command), pic_irq_bit(4));
  pic.write(command, pic_eoi);
  EXPECT_EQ(pic.read(command), 0);
  pic.write(command, pic_ocw3 | pic_ocw3_read);
  pic.set_irq(3, true);
  EXPECT_EQ(pic.read(command), pic_irq_bit(3));
}

// Initialisation is the BIOS's: an ICW1 leaves the mask, the requests, the
// service and the edge sense as they were.
TEST_F(PicTest, Icw1ChangesNothing) {
  pic.set_irq(4, true);
  pic.write(data, 0xB8 & ~pic_irq_bit(4));
  pic.acknowledge();
  pic.set_irq(4, false);
  pic.set_irq(3, true);
  pic.write(command, pic_icw1 | 0x09);  // level-triggered, ICW4 to follow
  EXPECT_EQ(pic.imr(), 0xB8 & ~pic_irq_bit(4));
  EXPECT_EQ(pic.isr(), pic_irq_bit(4));
  EXPECT_EQ(pic.irr(), pic_irq_bit(3));
  pic.write(command, pic_eoi);
  pic.set_irq(4, true);
  EXPECT_EQ(pic.acknowledge(), 0x0C);  // still vector 0x08 + IRQ
  pic.write(command, pic_eoi);
  pic.set_irq(4, true);  // still high: edge-triggered, nothing new
  EXPECT_FALSE(pic.int_output());
}

}  // namespace
