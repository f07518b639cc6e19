// The MQTT output's parts that need no broker: the broker's address as people write it,
// the bounded queue's choice of what to drop, and alarm events rebuilt across frames a
// slow taker skipped.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "serve/alarm_events.h"
#include "serve/mqtt_queue.h"
#include "serve/mqtt_settings.h"

namespace {

using namespace lep3tool::serve;
using lep3tool::ParsedArgs;
using lep3tool::UsageError;

ParsedArgs args_of(const std::vector<std::pair<std::string, std::string>> &options)
{
    ParsedArgs args;
    for (const auto &[name, value] : options)
        args.set(name, value);
    return args;
}

TEST(MqttSettingsTest, AddressesParseAndMistakesAreRefused)
{
    struct Case {
        const char *url;
        const char *host;
        int port;
        bool tls;
    };
    unsetenv(kMqttPasswordVariable);
    for (const Case c : {Case{"mqtt://broker.plant", "broker.plant", 1883, false},
                         Case{"mqtt://10.0.0.5:1884/", "10.0.0.5", 1884, false},
                         Case{"mqtts://broker", "broker", 8883, true}, Case{"mqtt://[::1]:2000", "::1", 2000, false}}) {
        const auto s = parse_mqtt_settings(args_of({{"mqtt", c.url}}));
        ASSERT_TRUE(s) << c.url;
        EXPECT_EQ(s->host, c.host) << c.url;
        EXPECT_EQ(s->port, c.port) << c.url;
        EXPECT_EQ(s->tls, c.tls) << c.url;
    }
    EXPECT_FALSE(parse_mqtt_settings(args_of({})));

    const std::vector<std::vector<std::pair<std::string, std::string>>> wrong = {
        {{"mqtt-topic", "a/b"}},                              // no --mqtt
        {{"mqtt", "http://broker"}},                          // another scheme
        {{"mqtt", "mqtt://user:secret@broker"}},              // a password on the command line
        {{"mqtt", "mqtt://broker:0"}},                        // no such port
        {{"mqtt", "mqtt://:1883"}},                           // no host
        {{"mqtt", "mqtt://broker"}, {"mqtt-topic", "a/#"}},   // a wildcard in the prefix
        {{"mqtt", "mqtt://broker"}, {"mqtt-topic", "/a"}},    // an empty level
        {{"mqtt", "mqtt://broker"}, {"mqtt-ca", "ca.pem"}},   // TLS files without TLS
        {{"mqtt", "mqtts://broker"}, {"mqtt-cert", "c.pem"}}, // a certificate without its key
        {{"mqtt", "mqtt://broker"}, {"mqtt-interval", "0"}},
    };
    for (const auto &options : wrong)
        EXPECT_THROW(parse_mqtt_settings(args_of(options)), UsageError) << options.back().second;
}

TEST(MqttSettingsTest, DefaultTopicNamesTheCameraOrElseItsDevice)
{
    EXPECT_EQ(default_mqtt_topic("0x41f3c9", "/dev/ttyACM0"), "lep3/0x41f3c9");
    EXPECT_EQ(default_mqtt_topic("unavailable", "/dev/lep3/A1B2"), "lep3/A1B2");
    EXPECT_EQ(default_mqtt_topic("a+b#c/d", "x"), "lep3/a_b_c_d");
}

OutMessage message(MessageKind kind, const std::string &payload)
{
    return {kind, "t", payload, 0, false};
}

TEST(MessageQueueTest, FullQueueDropsTheOldestMeasurementAndKeepsAlarms)
{
    MessageQueue queue(3);
    queue.push(message(MessageKind::alarm, "a1"));
    queue.push(message(MessageKind::measurement, "m1"));
    queue.push(message(MessageKind::measurement, "m2"));
    queue.push(message(MessageKind::measurement, "m3")); // m1 makes room
    queue.push(message(MessageKind::alarm, "a2"));       // m2 makes room
    queue.push(message(MessageKind::alarm, "a3"));       // m3 makes room
    queue.push(message(MessageKind::alarm, "a4"));       // nothing to drop: kept beyond the bound
    queue.push(message(MessageKind::measurement, "m4")); // no room for it
    EXPECT_EQ(queue.dropped(), 4u);
    std::vector<std::string> order;
    while (const auto m = queue.pop())
        order.push_back(m->payload);
    EXPECT_EQ(order, (std::vector<std::string>{"a1", "a2", "a3", "a4"}));
}

AlarmState alarm(uint64_t id, bool raised, uint64_t times_raised)
{
    AlarmState a;
    a.id = id;
    a.raised = raised;
    a.times_raised = times_raised;
    return a;
}

TEST(AlarmEventsTest, EveryRaisingAndClearingOnceEvenAcrossSkippedFrames)
{
    struct Step {
        bool raised;
        uint64_t times_raised;
        std::vector<bool> events; // true: raised
    };
    // One alarm's states as a taker sees them, frames skipped between some.
    const std::vector<Step> steps = {
        {false, 0, {}},
        {true, 1, {true}},
        {true, 1, {}},
        {false, 1, {false}},
        {false, 3, {true, false, true, false}}, // raised and cleared twice while skipped
        {true, 5, {true, false, true}},
        {false, 6, {false, true, false}},
    };
    AlarmEvents events;
    for (size_t i = 0; i < steps.size(); ++i) {
        std::vector<bool> seen;
        for (const AlarmEvent &e : events.update({alarm(7, steps[i].raised, steps[i].times_raised)}))
            seen.push_back(e.raised);
        EXPECT_EQ(seen, steps[i].events) << "step " << i;
    }
    // An alarm removed and another added: only the new one's raising.
    const auto added = events.update({alarm(8, true, 1)});
    ASSERT_EQ(added.size(), 1u);
    EXPECT_EQ(added[0].alarm.id, 8u);
    EXPECT_TRUE(added[0].raised);
}

} // namespace
