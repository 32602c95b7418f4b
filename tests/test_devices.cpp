// Which device a port number means, the serial devices the system knows, and what a user who may
// not use a device is told.
#include "platform/core/core_internal.h"
#include "sensor_pty.h"
#include "support/child_process.h"
#include "support/files.h"
#include "support/waiting.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <vector>

namespace {

int OpenPort(int port, const std::string &device) {
    return OpenComConfig(port, device.c_str(), 1200, 0, 8, 1, 512, 512);
}

bool Contains(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

// COM9 is mapped on the test program's command line (--com9=/dev/zek640-mapped).
constexpr int kCommandLinePort = 9;
constexpr int kPort = 5;

class ChosenDevice : public ::testing::Test {
  protected:
    void TearDown() override {
        CloseCom(kPort);
        SetComPortDevice(kPort, "");
    }
};

TEST_F(ChosenDevice, IsWhatThePortNumberMeansAndOpens) {
    SensorPty sensor;
    ASSERT_EQ(SetComPortDevice(kPort, sensor.path().c_str()), 0);
    EXPECT_EQ(ComPortDevice(kPort), sensor.path());
    EXPECT_FALSE(ComPortMappedByCommandLine(kPort));
    ASSERT_EQ(OpenPort(kPort, ""), 0) << GetRS232ErrorString(-1);
    sensor.send(" 23.5\r\n");
    ASSERT_TRUE(WaitUntil([] { return GetInQLen(kPort) == 7; }, 2000));
    CloseCom(kPort);

    SensorPty other; // choosing again replaces the choice
    ASSERT_EQ(SetComPortDevice(kPort, other.path().c_str()), 0);
    EXPECT_EQ(ComPortDevice(kPort), other.path());

    ASSERT_EQ(SetComPortDevice(kPort, ""), 0);
    EXPECT_EQ(ComPortDevice(kPort), "/dev/ttyS" + std::to_string(kPort - 1)) << "back to the default";
}

TEST_F(ChosenDevice, IsOfferedWhenAnotherPortsDeviceIsMissing) {
    SensorPty sensor;
    ASSERT_EQ(SetComPortDevice(kPort, sensor.path().c_str()), 0);
    ASSERT_EQ(SetComPortDevice(kPort + 1, "/dev/zek640-no-such-port"), 0);
    const int error = OpenPort(kPort + 1, "");
    SetComPortDevice(kPort + 1, "");
    ASSERT_EQ(error, COM_ERR_NO_DEVICE);
    const std::string text = GetRS232ErrorString(error);
    EXPECT_TRUE(Contains(text, "COM6 (/dev/zek640-no-such-port): no such device")) << text;
    EXPECT_TRUE(Contains(text, sensor.path() + " (COM5)")) << text;
}

TEST_F(ChosenDevice, DoesNotOverrideTheCommandLine) {
    SensorPty sensor;
    EXPECT_TRUE(ComPortMappedByCommandLine(kCommandLinePort));
    for (const char *device : {sensor.path().c_str(), ""}) {
        SCOPED_TRACE(*device ? "a device" : "the default");
        const int error = SetComPortDevice(kCommandLinePort, device);
        EXPECT_EQ(error, COM_ERR_MAPPED_BY_COMMAND_LINE);
        EXPECT_TRUE(Contains(GetRS232ErrorString(error), "--com9=")) << GetRS232ErrorString(error);
        EXPECT_EQ(ComPortDevice(kCommandLinePort), "/dev/zek640-mapped");
    }

    // A port chosen first and then given on the command line (as the tests give it) follows the
    // command line. The mapping stays for the rest of the run: a port no other test uses.
    const int port = 7;
    if (!ComPortMappedByCommandLine(port)) { // the first time in this run
        ASSERT_EQ(SetComPortDevice(port, sensor.path().c_str()), 0);
    }
    engine::SetComDevice(port, "/dev/zek640-from-the-command-line");
    EXPECT_EQ(ComPortDevice(port), "/dev/zek640-from-the-command-line");
    EXPECT_TRUE(ComPortMappedByCommandLine(port));
}

TEST_F(ChosenDevice, BadArgumentsChangeNothing) {
    struct Case {
        int port;
        const char *device;
        int error;
    };
    const Case cases[] = {
        {0, "/dev/ttyUSB0", COM_ERR_BAD_PORT_NUMBER},
        {-1, "/dev/ttyUSB0", COM_ERR_BAD_PORT_NUMBER},
        {1025, "/dev/ttyUSB0", COM_ERR_BAD_PORT_NUMBER},
        {kPort, nullptr, COM_ERR_SETTINGS},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.port);
        EXPECT_EQ(SetComPortDevice(c.port, c.device), c.error);
        EXPECT_NE(ComPortDevice(c.port), "/dev/ttyUSB0");
    }
    EXPECT_EQ(ComPortDevice(kPort), "/dev/ttyS4");
    EXPECT_EQ(ComPortDevice(1024), "/dev/ttyS1023");
    EXPECT_EQ(SetComPortDevice(1024, "/dev/ttyUSB0"), 0) << "the highest port number is one";
    SetComPortDevice(1024, "");
}

// A folder of links named after USB adapters, as udev makes /dev/serial/by-id.
struct ByIdFolder {
    TempFolder folder;
    std::string link(const std::string &name, const std::string &device) const {
        const std::string path = folder.path(name);
        EXPECT_EQ(symlink(device.c_str(), path.c_str()), 0) << path;
        return path;
    }
};

TEST(SerialDeviceDescriptions, NameTheLinkThatLeadsToTheDevice) {
    SensorPty sensor;
    SensorPty unlinked;
    ByIdFolder byId;
    const std::string link = byId.link("usb-Acme_ZEK640_Adapter_A10K3ZBC-if00-port0", sensor.path());
    byId.link("usb-Acme_Gone_Adapter-if00-port0", "/dev/zek640-no-such-port"); // unplugged meanwhile
    std::ofstream(byId.folder.path("notes.txt")) << "not a link";

    const std::string description = engine::DescribeSerialDevice(sensor.path().c_str(), byId.folder.path());
    EXPECT_TRUE(Contains(description, link)) << description;
    EXPECT_EQ(engine::DescribeSerialDevice(link.c_str(), byId.folder.path()), description)
        << "the link is described by the device it leads to";
    EXPECT_EQ(engine::DescribeSerialDevice(unlinked.path().c_str(), byId.folder.path()), "")
        << "a pseudo-terminal that no link leads to: nothing is known";
}

// The part of /sys that tells what a tty is: the USB device of an adapter with the files it gives,
// the tty's device in it (a usb-serial port two folders below, an ACM modem one), a port on the
// board, a tty with no device at all.
struct SysFolder {
    TempFolder folder;
    TempFolder dev; // the ttys' device files, here plain files with their names

    void Adapter(const std::string &tty, const std::string &usbDevice, const std::string &ttyDeviceInIt,
                 const std::vector<std::pair<std::string, std::string>> &files) {
        std::filesystem::create_directories(folder.path(usbDevice));
        for (const auto &[name, text] : files)
            std::ofstream(folder.path(usbDevice + "/" + name)) << text << "\n";
        Tty(tty, usbDevice + "/" + ttyDeviceInIt);
    }

    void Tty(const std::string &tty, const std::string &ttyDevice) {
        std::filesystem::create_directories(folder.path("class/tty/" + tty));
        if (!ttyDevice.empty()) {
            std::filesystem::create_directories(folder.path(ttyDevice));
            const std::string link = folder.path("class/tty/" + tty + "/device");
            std::filesystem::create_directory_symlink(folder.path(ttyDevice), link);
        }
        std::ofstream(dev.path(tty)) << "";
    }
};

TEST(SerialDeviceDescriptions, TellWhatAUsbAdapterSaysOfItself) {
    SysFolder sys;
    ByIdFolder byId;
    const std::string hub = "devices/pci0000:00/0000:00:14.0/usb1/";
    sys.Adapter("ttyUSB0", hub + "1-1", "1-1:1.0/ttyUSB0",
                {{"idVendor", "0403"},
                 {"idProduct", "6001"},
                 {"manufacturer", "FTDI"},
                 {"product", "FT232R USB UART"},
                 {"serial", "A10K3ZBC"}});
    sys.Adapter("ttyUSB1", hub + "1-2", "1-2:1.0/ttyUSB1",
                {{"idVendor", "067b"},
                 {"idProduct", "2303"},
                 {"manufacturer", "Prolific Technology Inc."},
                 {"product", "Prolific Technology Inc. USB-Serial Controller"}});
    sys.Adapter("ttyUSB2", hub + "1-3", "1-3:1.0/ttyUSB2", {{"idVendor", "1a86"}, {"idProduct", "7523"}});
    sys.Adapter("ttyACM0", hub + "1-4", "1-4:1.0",
                {{"idVendor", "2341"},
                 {"idProduct", "0043"},
                 {"manufacturer", "Arduino (www.arduino.cc)"},
                 {"product", "Uno"},
                 {"serial", "8573531"}});
    sys.Tty("ttyS0", "devices/pnp0/00:01");
    sys.Tty("ttyS1", "");
    const std::string ftdiLink = byId.link("usb-FTDI_FT232R_USB_UART_A10K3ZBC-if00-port0", sys.dev.path("ttyUSB0"));

    const struct {
        const char *tty;
        std::string description;
    } cases[] = {
        {"ttyUSB0", "FTDI FT232R USB UART, serial number A10K3ZBC, " + ftdiLink},
        {"ttyUSB1", "Prolific Technology Inc. USB-Serial Controller"}, // the maker once
        {"ttyUSB2", "1a86 7523"},                                      // no strings: the numbers
        {"ttyACM0", "Arduino (www.arduino.cc) Uno, serial number 8573531"},
        {"ttyS0", ""}, // a port on the board tells nothing
        {"ttyS1", ""}, // no device at all
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.tty);
        const std::string device = sys.dev.path(c.tty);
        EXPECT_EQ(engine::DescribeSerialDevice(device.c_str(), byId.folder.path(), sys.folder.path()), c.description);
    }
    EXPECT_EQ(engine::DescribeSerialDevice(ftdiLink.c_str(), byId.folder.path(), sys.folder.path()),
              cases[0].description)
        << "the link is described by the device it leads to";

    // The same, in parts, as the broker is told of the sensor's adapter.
    for (const std::string &device : {sys.dev.path("ttyUSB0"), ftdiLink}) {
        const SerialAdapterInfo ftdi =
            engine::DescribeSerialAdapter(device.c_str(), byId.folder.path(), sys.folder.path());
        EXPECT_EQ(ftdi.maker, "FTDI");
        EXPECT_EQ(ftdi.product, "FT232R USB UART");
        EXPECT_EQ(ftdi.serialNumber, "A10K3ZBC");
        EXPECT_EQ(ftdi.byIdName, "usb-FTDI_FT232R_USB_UART_A10K3ZBC-if00-port0");
    }
    const std::string board = sys.dev.path("ttyS0");
    const SerialAdapterInfo none = engine::DescribeSerialAdapter(board.c_str(), byId.folder.path(), sys.folder.path());
    EXPECT_EQ(none.maker + none.product + none.serialNumber + none.byIdName, "");
}

TEST(SerialDeviceDescriptions, AreEmptyForWhatIsNoDevice) {
    ByIdFolder byId;
    const std::string dangling = byId.link("usb-Acme_Gone_Adapter-if00-port0", "/dev/zek640-no-such-port");
    for (const char *device : {"/dev/zek640-no-such-port", dangling.c_str(), "", static_cast<const char *>(nullptr)}) {
        SCOPED_TRACE(device ? device : "null");
        EXPECT_EQ(engine::DescribeSerialDevice(device, byId.folder.path()), "");
        EXPECT_EQ(DescribeSerialDevice(device), "");
    }
}

TEST(SerialDeviceList, HoldsTheSystemsDevicesInTheOrderOfTheirPaths) {
    const std::vector<SerialDeviceInfo> devices = ListSerialDevices();
    for (size_t i = 0; i < devices.size(); ++i) {
        SCOPED_TRACE(devices[i].device);
        struct stat info {};
        EXPECT_EQ(stat(devices[i].device.c_str(), &info), 0) << "the device exists";
        EXPECT_EQ(devices[i].description, DescribeSerialDevice(devices[i].device.c_str()));
        if (i > 0) {
            EXPECT_TRUE(engine::DevicePathBefore(devices[i - 1].device, devices[i].device));
        }
    }
    struct stat serial {};
    if (stat("/dev/ttyS0", &serial) == 0 && access("/sys/class/tty/ttyS0", F_OK) == 0) {
        const bool listed = std::any_of(devices.begin(), devices.end(),
                                        [](const SerialDeviceInfo &d) { return d.device == "/dev/ttyS0"; });
        EXPECT_TRUE(listed) << "this machine has /dev/ttyS0";
    }
}

TEST(SerialDeviceList, DescribesEachDeviceWithTheLinkThatLeadsToIt) {
    const std::vector<SerialDeviceInfo> system = ListSerialDevices();
    if (system.empty())
        GTEST_SKIP() << "the system lists no serial devices here";
    ByIdFolder byId;
    const std::string link = byId.link("usb-Acme_ZEK640_Adapter_A10K3ZBC-if00-port0", system.front().device);
    const std::vector<SerialDeviceInfo> devices = engine::ListSerialDevices(byId.folder.path());
    ASSERT_EQ(devices.size(), system.size());
    EXPECT_EQ(devices.front().device, system.front().device);
    EXPECT_TRUE(Contains(devices.front().description, link)) << devices.front().description;
    for (size_t i = 1; i < devices.size(); ++i)
        EXPECT_EQ(devices[i].description, system[i].description) << devices[i].device;
}

TEST(SerialDeviceList, NumbersInPathsAreOrderedByValue) {
    const std::vector<std::string> ordered = {
        "/dev/ttyACM0", "/dev/ttyS0",   "/dev/ttyS1",   "/dev/ttyS2",   "/dev/ttyS10",
        "/dev/ttyS11",  "/dev/ttyS100", "/dev/ttyUSB0", "/dev/ttyUSB9", "/dev/ttyUSB10",
    };
    for (size_t i = 0; i < ordered.size(); ++i)
        for (size_t j = 0; j < ordered.size(); ++j)
            EXPECT_EQ(engine::DevicePathBefore(ordered[i], ordered[j]), i < j) << ordered[i] << " " << ordered[j];
    EXPECT_NE(engine::DevicePathBefore("/dev/ttyS01", "/dev/ttyS1"),
              engine::DevicePathBefore("/dev/ttyS1", "/dev/ttyS01"))
        << "apart, all the same";
}

// What port_holder says when the user nobody opens the device as COM1: the result and the message.
struct Attempt {
    int result = 1;
    std::string message;
    bool started = false;
};

Attempt OpenAsNobody(const std::string &device) {
    ChildOutput output;
    ChildSetup setup;
    setup.command = {PORT_HOLDER_PATH, device, "--try"};
    setup.stdoutFd = output.writeEnd();
    setup.uid = setup.gid = 65534;
    ChildProcess child(setup);
    output.CloseWriteEnd();
    const std::string said = output.ReadAll();
    Attempt attempt;
    attempt.started = child.Wait(10000) != 127;
    attempt.result = std::atoi(said.c_str());
    attempt.message = said.substr(std::min(said.size(), said.find('\n') + 1));
    return attempt;
}

struct Owner {
    uid_t user;
    gid_t group;
};

// An account whose primary group has the account's own name, other than root's.
bool FindAccountWithItsOwnGroup(const char *wanted, Owner *found) {
    const passwd *account = getpwnam(wanted);
    const group *own = getgrnam(wanted);
    if (!account || !own || account->pw_uid == 0 || account->pw_gid != own->gr_gid)
        return false;
    *found = {account->pw_uid, own->gr_gid};
    return true;
}

// Joining a group is suggested only where that gives the serial port and little else; otherwise
// the user learns who owns the device. Run as root, for the user nobody.
TEST(PermissionDenied, SuggestsOnlyAGroupMadeForSerialAccess) {
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to give the device away and to act as another user";
    struct Case {
        const char *name;
        const char *account; // whose own group the device belongs to; nullptr: the group below
        const char *group;
        mode_t mode;
        bool suggestsJoining;
    };
    const Case cases[] = {
        {"dialout, which may read and write", nullptr, "dialout", 0660, true},
        {"root's own", nullptr, "root", 0600, false},
        {"dialout, which may not read", nullptr, "dialout", 0620, false},
        {"the daemon account's own group", "daemon", nullptr, 0660, false},
        {"uucp where it is the uucp account's own group", "uucp", nullptr, 0660, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Owner owner{0, 0};
        if (c.account && !FindAccountWithItsOwnGroup(c.account, &owner)) {
            std::cout << "[  SKIPPED ] " << c.name << ": no such account here\n";
            continue;
        }
        if (!c.account) {
            const group *entry = getgrnam(c.group);
            ASSERT_NE(entry, nullptr) << c.group;
            owner.group = entry->gr_gid;
        }
        const std::string userName = getpwuid(owner.user)->pw_name;
        const std::string groupName = getgrgid(owner.group)->gr_name;
        SensorPty sensor;
        ASSERT_EQ(chown(sensor.path().c_str(), owner.user, owner.group), 0);
        ASSERT_EQ(chmod(sensor.path().c_str(), c.mode), 0);

        const Attempt attempt = OpenAsNobody(sensor.path());
        ASSERT_TRUE(attempt.started) << PORT_HOLDER_PATH << " cannot be run by nobody";
        EXPECT_EQ(attempt.result, COM_ERR_PERMISSION) << attempt.message;
        const std::string text = attempt.message;
        EXPECT_EQ(text.rfind("COM1 (" + sensor.path() + "): permission denied.\n", 0), 0u) << text;
        if (c.suggestsJoining) {
            EXPECT_TRUE(Contains(text, "sudo adduser $USER " + groupName + "), then log out and back in")) << text;
        } else {
            EXPECT_FALSE(Contains(text, "adduser")) << text;
            EXPECT_TRUE(Contains(text, "the user \"" + userName + "\" and the group \"" + groupName + "\"")) << text;
            EXPECT_TRUE(Contains(text, "administrator")) << text;
        }
    }
}

} // namespace
