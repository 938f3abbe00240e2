// The screen as the monitor may find it on a PC: in the video mode and on
// the page the build names (VIDEO_MODE, VIDEO_PAGE), with blinking colours
// (VIDEO_ATTRIBUTE) in the cell under the cursor, which the monitor takes,
// blinking off, for all it writes.

namespace {

// A BIOS video call (int 10h); some BIOSes lose BP.
void video(unsigned ax, unsigned bx = 0, unsigned cx = 0) {
  __asm__ volatile("pushl %%ebp\n\tint $0x10\n\tpopl %%ebp"
                   : "+a"(ax), "+b"(bx), "+c"(cx)
                   :
                   : "dx", "si", "di", "memory", "cc");
}

}  // namespace

extern "C" int dos_main() {
  video(0x0000 | VIDEO_MODE);  // set the mode, which clears the screen
  video(0x0500 | VIDEO_PAGE);  // show the page
  video(0x0900 | ' ', VIDEO_PAGE << 8 | VIDEO_ATTRIBUTE, 1);  // a blank at the cursor
  return 0;
}
