// Placeholder until the console and the emulated PC are in: runs the monitor.
int nmea_main();
int main() { return nmea_main(); }
