// Publishing to a real broker with a password and over TLS: the password and CA files, who may
// change them, and the broker checked against the private CA and its name.
#include "mqtt_fixture.h"

namespace {

std::string PasswordFileConfiguration(const TempFolder &folder) {
    const std::string file = folder.path("broker-passwords");
    const std::string command = "mosquitto_passwd -b -c '" + file + "' logger 'right horse' >/dev/null 2>&1";
    if (std::system(command.c_str()) != 0)
        return "";
    return "allow_anonymous false\npassword_file " + file + "\n";
}

TEST_F(Mqtt, TheRightPasswordFromItsFileConnects) {
    const std::string configuration = PasswordFileConfiguration(folder);
    ASSERT_FALSE(configuration.empty()) << "mosquitto_passwd is missing";
    Broker broker(folder, configuration);
    ASSERT_TRUE(broker.start()) << broker.log();
    MqttSettings settings = SettingsFor(broker.url());
    settings.userName = "logger";
    settings.passwordFile = folder.path("password");
    WriteFile(settings.passwordFile, "right horse\n"); // as an editor or echo leaves it
    open(settings);
    EXPECT_TRUE(waitForStatus(MQTT_CONNECTED)) << MqttStatusText();
    EXPECT_EQ(MqttStatusText(), "connected to mqtt://127.0.0.1:" + std::to_string(broker.port()));
}

TEST_F(Mqtt, ARefusedLoginSaysWhichBrokerAndWhy) {
    const std::string configuration = PasswordFileConfiguration(folder);
    ASSERT_FALSE(configuration.empty()) << "mosquitto_passwd is missing";
    Broker broker(folder, configuration);
    ASSERT_TRUE(broker.start()) << broker.log();
    WriteFile(folder.path("wrong"), "wrong horse\n");
    struct Case {
        const char *userName;
        const char *passwordFile;
    };
    for (const Case &c : {Case{"logger", "wrong"}, Case{"stranger", "wrong"}, Case{"", ""}}) {
        SCOPED_TRACE(std::string("user '") + c.userName + "'");
        MqttSettings settings = SettingsFor(broker.url());
        settings.userName = c.userName;
        settings.passwordFile = *c.passwordFile ? folder.path(c.passwordFile) : "";
        open(settings);
        ASSERT_TRUE(waitForStatus(MQTT_REFUSED)) << MqttStatusText();
        const std::string text = MqttStatusText();
        EXPECT_NE(text.find("refused by the MQTT broker mqtt://127.0.0.1:" + std::to_string(broker.port())),
                  std::string::npos)
            << text;
        EXPECT_TRUE(text.find("not authorised") != std::string::npos ||
                    text.find("bad user name or password") != std::string::npos)
            << text;
        EXPECT_EQ(text.find('\n'), std::string::npos);
        PublishReading(TimeText(1.8e9).c_str(), 1, 20.0f);
        MqttClose(nullptr);
    }
}

TEST_F(Mqtt, APasswordFileOthersCanReadIsRefusedBeforeAnythingStarts) {
    const std::string file = folder.path("password");
    struct Case {
        mode_t mode;
        bool refused;
    };
    for (const Case &c : {Case{0600, false}, Case{0400, false}, Case{0640, true}, Case{0604, true}, Case{0644, true}}) {
        SCOPED_TRACE("mode " + std::to_string(c.mode));
        WriteFile(file, "secret\n", c.mode);
        MqttSettings settings = SettingsFor("mqtt://127.0.0.1:1/lab");
        settings.userName = "logger";
        settings.passwordFile = file;
        std::string problem;
        const int result = MqttOpen(&settings, &problem);
        if (c.refused) {
            EXPECT_EQ(result, MQTT_ERR_BAD_SETTINGS);
            EXPECT_EQ(problem, "the password file " + file +
                                   " can be read by other users; make it private with chmod 600 " + file);
            EXPECT_EQ(MqttStatus(), MQTT_CLOSED);
        } else {
            EXPECT_EQ(result, 0) << problem;
        }
        MqttClose(nullptr);
    }
}

// The problem MqttOpen gives for settings that name these files; "" when it opens.
std::string ProblemOpening(const std::string &passwordFile, const std::string &caFile) {
    MqttSettings settings = SettingsFor(caFile.empty() ? "mqtt://127.0.0.1:1/lab" : "mqtts://127.0.0.1:1/lab");
    settings.userName = passwordFile.empty() ? "" : "logger";
    settings.passwordFile = passwordFile;
    settings.caFile = caFile;
    std::string problem;
    const int result = MqttOpen(&settings, &problem);
    MqttClose(nullptr);
    return result == 0 ? "" : problem;
}

constexpr uid_t kNobody = 65534;

// A file that holds the password or the CA the broker is checked by is trusted as ssh trusts a
// key: the file and every folder on the way may be changed by us or root alone, and the name is
// not a link, which could be turned to another file at any time. Run as root, for the user nobody.
TEST_F(Mqtt, ThePasswordAndTheCaFilesAndTheirFoldersMayBeChangedByUsOrRootAlone) {
    const bool root = geteuid() == 0;
    ASSERT_EQ(mkdir(folder.path("shared").c_str(), 0777), 0);
    ASSERT_EQ(chmod(folder.path("shared").c_str(), 0777), 0); // whatever the umask
    ASSERT_EQ(mkdir(folder.path("sticky").c_str(), 0777), 0);
    ASSERT_EQ(chmod(folder.path("sticky").c_str(), 01777), 0);
    ASSERT_EQ(mkdir(folder.path("theirs").c_str(), 0755), 0);
    struct Case {
        const char *name;
        mode_t mode;
        bool another;        // the file belongs to the user nobody
        const char *refusal; // the end of the problem; "" when it opens
    };
    const char *const inAFolderOfOthers =
        ", which other users may change; keep it in a folder that only you or root may change";
    const Case cases[] = {
        {"own", 0600, false, ""},
        {"sticky/own", 0600, false, ""}, // /tmp: nobody else can rename or remove it there
        {"others-write", 0602, false, " can be changed by other users; chmod go-w "},
        {"shared/own", 0600, false, inAFolderOfOthers},
        {"another", 0600, true, "; it must be yours or root's"},
        {"theirs/own", 0600, false, inAFolderOfOthers},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = folder.path(c.name);
        WriteFile(file, "secret\n", c.mode);
        ASSERT_EQ(chmod(file.c_str(), c.mode), 0);
        if (c.another || std::string(c.name).rfind("theirs/", 0) == 0) {
            if (!root)
                continue; // only root can give a file or folder away
            ASSERT_EQ(chown(c.another ? file.c_str() : folder.path("theirs").c_str(), kNobody, kNobody), 0);
        }
        for (const bool password : {true, false}) {
            const std::string problem = password ? ProblemOpening(file, "") : ProblemOpening("", file);
            if (!*c.refusal) {
                EXPECT_EQ(problem, "") << password;
            } else {
                const std::string start = std::string("the ") + (password ? "password file " : "CA file ") + file;
                EXPECT_EQ(problem.substr(0, start.size()), start) << problem;
                EXPECT_NE(problem.find(c.refusal), std::string::npos) << problem;
            }
        }
        if (root) {
            ASSERT_EQ(chown(folder.path("theirs").c_str(), 0, 0), 0);
        }
    }

    // A link, even to a good file of ours, and a file of /proc that reads as empty by its size.
    ASSERT_EQ(symlink(folder.path("own").c_str(), folder.path("link").c_str()), 0);
    EXPECT_EQ(ProblemOpening(folder.path("link"), ""),
              "the password file " + folder.path("link") + " is a symbolic link; name the file itself");
    EXPECT_EQ(ProblemOpening("", folder.path("link")),
              "the CA file " + folder.path("link") + " is a symbolic link; name the file itself");
    for (const std::string &empty : {folder.path("empty"), std::string("/proc/self/environ")}) {
        if (empty != "/proc/self/environ")
            WriteFile(empty, "", 0600);
        EXPECT_EQ(ProblemOpening(empty, ""), "the password file " + empty + " holds no password");
    }
}

// Once the password is in memory, no core dump and no other process of our user may read it there.
TEST_F(Mqtt, OnceThePasswordIsReadTheProcessCannotBeDumped) {
    WriteFile(folder.path("password"), "secret\n", 0600);
    ASSERT_EQ(prctl(PR_GET_DUMPABLE), 1) << "the test starts dumpable";
    EXPECT_EQ(ProblemOpening(folder.path("password"), ""), "");
    EXPECT_EQ(prctl(PR_GET_DUMPABLE), 0);
}

// A private CA and a broker certificate for the name localhost, made by openssl for the test.
bool MakeCertificates(const TempFolder &folder) {
    const std::string dir = folder.path();
    const std::string ec = " -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes ";
    WriteFile(folder.path("server.ext"), "subjectAltName=DNS:localhost\n");
    const std::string commands =
        "cd '" + dir + "' && openssl req -x509" + ec + "-keyout ca.key -out ca.crt -days 2 -subj /CN=zek640-test-ca" +
        " && openssl req" + ec + "-keyout server.key -out server.csr -subj /CN=localhost" +
        " && openssl x509 -req -in server.csr -CA ca.crt -CAkey ca.key -CAcreateserial -days 2" +
        " -extfile server.ext -out server.crt" + " && openssl req -x509" + ec +
        "-keyout other.key -out other-ca.crt -days 2 -subj /CN=someone-else";
    return std::system((commands + " >openssl.log 2>&1").c_str()) == 0;
}

// A broker's configuration with a TLS listener on the port beside its plain one, with the
// certificate that MakeCertificates made for localhost.
std::string TlsListener(const TempFolder &folder, int tlsPort) {
    return "allow_anonymous true\nlistener " + std::to_string(tlsPort) + " localhost\ncafile " + folder.path("ca.crt") +
           "\ncertfile " + folder.path("server.crt") + "\nkeyfile " + folder.path("server.key") + "\n";
}

// Each way a TLS connection fails is told with its reason, in the words of the status line.
TEST_F(Mqtt, TlsChecksTheBrokerAgainstThePrivateCaAndTheName) {
    ASSERT_TRUE(MakeCertificates(folder)) << ReadWholeFile(folder.path("openssl.log"));
    const int tlsPort = FreePort();
    Broker broker(folder, TlsListener(folder, tlsPort));
    ASSERT_TRUE(broker.start(tlsPort)) << broker.log();
    Subscriber watcher(broker.port(), Topic("temperature"));
    ASSERT_TRUE(watcher.waitUntilSubscribed());
    const std::string tls = "mqtts://localhost:" + std::to_string(tlsPort);
    const std::string byAddress = "mqtts://127.0.0.1:" + std::to_string(tlsPort);
    const std::string plainToTls = "mqtt://localhost:" + std::to_string(tlsPort);
    const std::string tlsToPlain = "mqtts://127.0.0.1:" + std::to_string(broker.port());

    struct Case {
        std::string broker;
        const char *caFile;
        std::string failure; // empty when it connects
        bool whole;          // or only its start: OpenSSL's own words differ between its versions
    };
    const Case cases[] = {
        {tls, "ca.crt", "", true},
        {tls, "other-ca.crt",
         "cannot reach " + tls + ": TLS verification failed (certificate verify failed: not signed by the CA in " +
             folder.path("other-ca.crt") + ", or expired)",
         true},
        {tls, "", // the system's CAs know nothing of ours
         "cannot reach " + tls +
             ": TLS verification failed (certificate verify failed: not signed by a CA this system trusts, or expired)",
         true},
        {byAddress, "ca.crt", // the certificate is for localhost alone
         "cannot reach " + byAddress + ": TLS verification failed (the broker's certificate is not for 127.0.0.1)",
         true},
        {plainToTls, "",
         "cannot reach " + plainToTls +
             ": the broker closed the connection without answering (a TLS port? then the URL starts with mqtts://)",
         true},
        {tlsToPlain, "ca.crt", "cannot reach " + tlsToPlain + ": TLS failed (", false},
    };
    int sample = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.broker + " " + c.caFile);
        MqttSettings settings = SettingsFor(c.broker + "/" + kPrefix);
        settings.caFile = *c.caFile ? folder.path(c.caFile) : "";
        open(settings);
        PublishReading(TimeText(1.8e9).c_str(), sample++, 22.0f);
        if (c.failure.empty()) {
            EXPECT_TRUE(waitForStatus(MQTT_CONNECTED)) << MqttStatusText() << broker.log();
            EXPECT_TRUE(watcher.waitForCount(1, 5000));
            EXPECT_EQ(NextEvent(), "connected to " + c.broker);
            EXPECT_EQ(MqttTakeBrokerEvent(nullptr), 0);
        } else {
            const std::string told = NextEvent();
            EXPECT_EQ(c.whole ? told : told.substr(0, c.failure.size()), c.failure);
            EXPECT_EQ(MqttStatusText(), told) << "the status line says the same";
            EXPECT_EQ(MqttStatus(), MQTT_CONNECTING);
        }
        MqttClose(nullptr);
    }
    EXPECT_EQ(watcher.received().size(), 1u) << "nothing went to a broker that was not checked";
}

// The CA file is read once, when the settings are checked: what its owner writes into it later
// changes nothing of this run, so a retry cannot come to trust what the first attempt refused.
TEST_F(Mqtt, TheCaFileIsReadOnceAndAFileRewrittenDuringTheRunChangesNothing) {
    ASSERT_TRUE(MakeCertificates(folder)) << ReadWholeFile(folder.path("openssl.log"));
    const int tlsPort = FreePort();
    Broker broker(folder, TlsListener(folder, tlsPort));
    ASSERT_TRUE(broker.start(tlsPort)) << broker.log();
    const std::string trusted = folder.path("trusted.crt");
    WriteFile(trusted, ReadWholeFile(folder.path("other-ca.crt")), 0644);
    MqttSettings settings = SettingsFor("mqtts://localhost:" + std::to_string(tlsPort) + "/" + kPrefix);
    settings.caFile = trusted;
    open(settings);
    const std::string refused = NextEvent();
    ASSERT_NE(refused.find("TLS verification failed"), std::string::npos) << refused;

    WriteFile(trusted, ReadWholeFile(folder.path("ca.crt")), 0644); // the broker's own CA now
    // Retries come after 1, 2 and 4 s: two of them within five seconds.
    EXPECT_FALSE(waitForStatus(MQTT_CONNECTED, 5000)) << MqttStatusText();
    EXPECT_EQ(MqttStatusText(), refused);
    MqttClose(nullptr);

    open(settings); // a new start reads the file again
    EXPECT_TRUE(waitForStatus(MQTT_CONNECTED)) << MqttStatusText();
}

} // namespace
