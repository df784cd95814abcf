// Discovery on scratch sysfs trees: serial ports, PEAK USB devices and CAN interfaces.
#include <gtest/gtest.h>

#include <filesystem>

#include "bench/devices.h"
#include "bench/pcan_scan.h"
#include "bench/serial_port.h"
#include "bench/socketcan.h"
#include "json/writer.h"
#include "support/scratch.h"

namespace kv::devices {
namespace {

namespace fs = std::filesystem;

class SysfsTest : public kv::test::ScratchTest {
 protected:
  std::string root() const { return dir().string(); }
  void folder(const std::string& p) { fs::create_directories(dir() / p); }
  void file(const std::string& p, std::string_view text) {
    fs::create_directories((dir() / p).parent_path());
    write(p, text);
  }
};

TEST_F(SysfsTest, SerialPortsAreTtysWithADeviceButNoEmptyUartSlot) {
  folder("devices/platform/serial8250");
  folder("class/tty/tty0");
  folder("class/tty/ttyS0/device");
  file("class/tty/ttyS0/type", "0\n");
  folder("class/tty/ttyS1");
  fs::create_directory_symlink(dir() / "devices/platform/serial8250",
                               dir() / "class/tty/ttyS1/device");
  file("class/tty/ttyS1/type", "4\n");
  folder("class/tty/ttyUSB0/device");
  folder("class/tty/ttyACM0/device");
  fs::create_directory_symlink(dir() / "nowhere", dir() / "class/tty/ttyACM1");
  EXPECT_EQ(list_serial_ports(root()),
            (std::vector<std::string>{"/dev/ttyACM0", "/dev/ttyS1", "/dev/ttyUSB0"}));
  EXPECT_TRUE(list_serial_ports(root() + "/missing").empty());
}

TEST_F(SysfsTest, PeakDevicesAreWorkingWhenAnInterfaceHasADriver) {
  folder("bus/usb/devices/1-1/1-1:1.0/driver");
  file("bus/usb/devices/1-1/idVendor", "0c72\n");
  folder("bus/usb/devices/1-2/1-2:1.0");
  file("bus/usb/devices/1-2/idVendor", "0c72\n");
  folder("bus/usb/devices/1-3/1-3:1.0/driver");
  file("bus/usb/devices/1-3/idVendor", "1d6b\n");
  folder("bus/usb/devices/1-1:1.0");  // an interface listed beside its device
  EXPECT_EQ(peak_usb_problems(root()), (std::vector<uint32_t>{0, 28}));
}

TEST_F(SysfsTest, CanInterfacesAreLinksOfType280) {
  file("class/net/eth0/type", "1\n");
  file("class/net/can1/type", "280\n");
  file("class/net/can0/type", "280\n");
  file("class/net/vcan0/type", "280\n");
  EXPECT_EQ(list_can_interfaces(root()), (std::vector<std::string>{"can0", "can1", "vcan0"}));
}

TEST_F(SysfsTest, ScanGathersEverySource) {
  folder("class/tty/ttyUSB0/device");
  file("class/net/can0/type", "280\n");
  const json::Value scan = scan_devices(Places{root(), {}});
  EXPECT_EQ(json::to_compact(*scan.find("platform")), R"("linux")");
  EXPECT_EQ(json::to_compact(*scan.find("serial")), R"(["/dev/ttyUSB0"])");
  EXPECT_EQ(json::to_compact(*scan.find("socketcan")),
            socketcan_supported() ? R"(["can0"])" : "[]");
  EXPECT_EQ(json::to_compact(*scan.find("pcan")), json::to_compact(scan_pcan(Places{root(), {}})));
  EXPECT_EQ(scan.as_object().size(), 4u);
}

}  // namespace
}  // namespace kv::devices
