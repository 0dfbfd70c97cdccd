/*
 * Tests the server-command payload builders and parsers, the command dispatcher and the handler
 * gate against hand-built byte strings. The helpers build little-endian values and fields, each
 * field being a two-byte length followed by its content, so expected encodings can be written out
 * literally. Payload tests check exact request bytes, refusal of oversized input that leaves the
 * output buffer untouched, and parsing of getindex, gettimeline and link commands, with the
 * failing field named in the error. Dispatch tests feed commands through a ServerCommandDispatcher
 * into a Recorder behind a HandlerGate and read the "travex" log capture. Gate tests use threads
 * to check that Clear waits for a call in flight.
 */
#include "control/controlframe.h"
#include "handlergate.h"
#include "control/ipeerservereventhandler.h"
#include "logcapture.h"
#include "control/servercommanddispatcher.h"
#include "control/servercommandpayload.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

// Each int is narrowed to one byte, so only its low eight bits are kept; callers pass byte values.
Bytes bytes(std::initializer_list<int> values)
{
    Bytes out;
    for (int v : values)
        out.push_back(static_cast<unsigned char>(v));
    return out;
}

Bytes text(const std::string& s)
{
    return Bytes(s.begin(), s.end());
}

Bytes concat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes& part : parts)
        out.insert(out.end(), part.begin(), part.end());
    return out;
}

// Prefixes content with its size as two little-endian bytes, e.g. 3 bytes of content give {3, 0,
// ...}; only the low 16 bits of the size survive the narrowing in bytes().
Bytes field(const Bytes& content)
{
    return concat({bytes({int(content.size() & 0xFF), int(content.size() >> 8)}), content});
}

Bytes u16(int value)
{
    return bytes({value & 0xFF, (value >> 8) & 0xFF});
}

// Least significant byte first, e.g. 77 becomes {77, 0, 0, 0, 0, 0, 0, 0}.
Bytes u64(unsigned long long value)
{
    Bytes out;
    for (int i = 0; i < 8; ++i)
        out.push_back(static_cast<unsigned char>(value >> (8 * i)));
    return out;
}

// ------------------------------------------------------------------------------------ requests we send

TEST(ServerCommandPayload, RequestsHaveTheExactBytes)
{
    // A one-byte field holding 1, then an 8-byte field holding the id with its lowest byte first.
    EXPECT_EQ(bytes({1, 0, 1, 8, 0, 0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01}),
              GetIndexPayload(1, 0x0102030405060708ull));

    // The group id sits in an 8-byte field. 281 is 0x0119, so its two-byte field holds 0x19, 0x01,
    // and 10 becomes 10, 0.
    EXPECT_EQ(bytes({8, 0, 0x2A, 0, 0, 0, 0, 0, 0, 0x80, 2, 0, 0x19, 0x01, 2, 0, 10, 0}),
              GetTimeLinePayload(0x800000000000002Aull, 281, 10));

    Bytes link;
    std::string error;
    ASSERT_TRUE(LinkPayload("SPab12cd", "10.0.0.7", 4545, 2, link, error));
    // Port 4545 is 0x11C1, written C1 11 inside a two-byte field; the connection type 2 is a u16
    // field as well.
    EXPECT_EQ(concat({field(text("SPab12cd")), field(text("10.0.0.7")), bytes({2, 0, 0xC1, 0x11}), bytes({2, 0, 2, 0})}),
              link);
    // Two 8-byte texts with 2-byte lengths take 20 bytes, and the two u16 fields take 4 bytes
    // each: 28 in all.
    EXPECT_EQ(12u + 8 + 8, link.size());

    Bytes timeline;
    const std::string message = "{\n    \"msg\": \"hi\"\n}\n";
    ASSERT_TRUE(SetTimeLinePayload(77, message, timeline, error));
    // The leading {8, 0} is the length of the group id field; after it come the id and the message
    // as a length-prefixed field, 2 + 8 + 2 + message bytes.
    EXPECT_EQ(concat({bytes({8, 0}), u64(77), field(text(message))}), timeline);
    EXPECT_EQ(12 + message.size(), timeline.size());
}

TEST(ServerCommandPayload, SetIndexLayout)
{
    std::string error;
    Bytes empty;
    ASSERT_TRUE(SetIndexPayload(false, 2, 3, nullptr, 0, true, empty, error));
    // Field by field: u16 flag 0, one byte 2, one byte 3, u16 flag 1, an 8-byte size of 0, no
    // index bytes, then a closing {0, 0}: 4 + 3 + 3 + 4 + 10 + 2 = 26 bytes of framing.
    EXPECT_EQ(bytes({2, 0, 0, 0, 1, 0, 2, 1, 0, 3, 2, 0, 1, 0, 8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}), empty);
    EXPECT_EQ(26u, empty.size());

    const std::string index = "\x00\x00\x00\x05xyz";
    Bytes full;
    ASSERT_TRUE(SetIndexPayload(true, 2, 0, index.data(), index.size(), false, full, error));
    // Same layout with the flags swapped; the index bytes go raw between the size field and the
    // two closing zeros.
    EXPECT_EQ(concat({bytes({2, 0, 1, 0, 1, 0, 2, 1, 0, 0, 2, 0, 0, 0, 8, 0}), u64(index.size()), text(index),
                      bytes({0, 0})}),
              full);
    EXPECT_EQ(index.size() + 26, full.size());
}

TEST(ServerCommandPayload, OversizedRequestsAreRefusedNotCut)
{
    std::string error;
    Bytes out = bytes({9});
    const std::string big(65536, 'm');

    // 65535 is the largest length a two-byte field can state, so it is still accepted, and the
    // marker byte 9 is replaced rather than appended to.
    EXPECT_TRUE(SetTimeLinePayload(1, std::string(65535, 'm'), out, error));
    EXPECT_EQ(12u + 65535, out.size());

    // Resets the marker so the checks below show that a refused call leaves the buffer as it was.
    out = bytes({9});
    EXPECT_FALSE(SetTimeLinePayload(1, big, out, error));
    EXPECT_EQ(bytes({9}), out);
    // The error text quotes the refused length.
    EXPECT_NE(std::string::npos, error.find("65536"));

    EXPECT_FALSE(LinkPayload(big, "127.0.0.1", 4545, 1, out, error));
    EXPECT_FALSE(LinkPayload("SPnode01", big, 4545, 1, out, error));
    EXPECT_EQ(bytes({9}), out);

    // An index that one frame cannot carry.
    const std::vector<char> index(kMaxFramePayload, 'i');
    // 26 framing bytes plus kMaxFramePayload - 26 index bytes fill one frame exactly; one index
    // byte more is refused.
    EXPECT_TRUE(SetIndexPayload(false, 2, 3, index.data(), kMaxFramePayload - 26, true, out, error));
    EXPECT_EQ(size_t(kMaxFramePayload), out.size());
    out = bytes({9});
    EXPECT_FALSE(SetIndexPayload(false, 2, 3, index.data(), kMaxFramePayload - 25, true, out, error));
    // A null index pointer with a nonzero size is refused as well.
    EXPECT_FALSE(SetIndexPayload(false, 2, 3, nullptr, 5, true, out, error));
    EXPECT_EQ(bytes({9}), out);
}

// ------------------------------------------------------------------------------- commands we receive

TEST(ServerCommandPayload, GetIndexFields)
{
    GetIndexCommand index;
    std::string error;
    // The index bytes follow the size field raw, with no length of their own; the trailing {0, 0}
    // after them is accepted.
    const Bytes payload = concat({field(u64(12)), field(text("SPnode01")), field(u64(3)), text("abc"), bytes({0, 0})});
    ASSERT_TRUE(ParseGetIndex(payload, index, error));
    EXPECT_EQ(12u, index.nodeId);
    EXPECT_EQ("SPnode01", index.nodeName);
    ASSERT_EQ(3u, index.size);
    EXPECT_EQ("abc", std::string(reinterpret_cast<const char*>(index.data), 3));

    // Empty number fields read as 0; size 0 means no data.
    ASSERT_TRUE(ParseGetIndex(concat({field({}), field(text("n")), field({})}), index, error));
    EXPECT_EQ(0u, index.nodeId);
    EXPECT_EQ(0u, index.size);
    EXPECT_EQ(nullptr, index.data);
}

TEST(ServerCommandPayload, TruncatedOrOverstatedCommandsAreRefused)
{
    // Reference payloads cut below. getIndex fields end at offsets 10, 20 and 30, then 3 data
    // bytes; timeline's first field ends at 10; link fields end at 8, 12, 22, 24, 27, 38, 42 and
    // 46.
    const Bytes getIndex = concat({field(u64(12)), field(text("SPnode01")), field(u64(3)), text("abc")});
    const Bytes timeline = concat({field(u64(5)), field(bytes({1})), field(text("[]"))});
    const Bytes link = concat({field(text("abcdef")), field(u16(1)), field(text("SPpeer01")), field({}),
                               field(bytes({1})), field(text("127.0.0.1")), field(u16(4545)), field(u16(1))});

    struct Case
    {
        const char* label;
        Bytes payload;
        int command;  // 0 getindex, 1 gettimeline, 2 link
        const char* errorPart;
    };
    // E.g. "name cut" keeps 14 bytes: field 1 takes 10, leaving field 2 stating 8 bytes with only
    // 2 present. "size cut" at 25 stops inside field 3, which spans 20 to 30. With a size of ~0ull
    // the error quotes the stated size in full.
    const Case cases[] = {
        {"getindex: empty", {}, 0, "field 1"},
        {"getindex: node id length past the end", bytes({8, 0, 1, 2}), 0, "field 1"},
        {"getindex: name cut", Bytes(getIndex.begin(), getIndex.begin() + 14), 0, "field 2"},
        {"getindex: size cut", Bytes(getIndex.begin(), getIndex.begin() + 25), 0, "field 3"},
        {"getindex: one index byte missing", Bytes(getIndex.begin(), getIndex.end() - 1), 0, "index size 3"},
        {"getindex: size far beyond the payload", concat({field(u64(1)), field(text("n")), field(u64(~0ull)), text("x")}),
         0, "index size 18446744073709551615"},
        {"gettimeline: type cut", Bytes(timeline.begin(), timeline.begin() + 11), 1, "field 2"},
        {"gettimeline: messages overstated", concat({field(u64(5)), field({}), bytes({3, 0, '[', ']'})}), 1, "field 3"},
        {"link: text A overstated", bytes({9, 0, 'a'}), 2, "field 1"},
        {"link: port A missing", field(text("abc")), 2, "field 2"},
        {"link: fourth field missing", Bytes(link.begin(), link.begin() + 22), 2, "field 4"},
        {"link: connection type cut", Bytes(link.begin(), link.end() - 1), 2, "field 8"},
        // A u16 of "link" is read after its length whatever the length says; those bytes must exist.
        {"link: empty last field at the end", concat({Bytes(link.begin(), link.end() - 4), field({})}), 2, "field 8"},
    };
    // Each case gets a fresh output and error string, so one case's message cannot satisfy the
    // next.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        std::string error;
        bool ok = true;
        if (c.command == 0) {
            GetIndexCommand out;
            ok = ParseGetIndex(c.payload, out, error);
        } else if (c.command == 1) {
            GetTimeLineCommand out;
            ok = ParseGetTimeLine(c.payload, out, error);
        } else {
            LinkCommand out;
            ok = ParseLink(c.payload, out, error);
        }
        EXPECT_FALSE(ok);
        // Streaming the error prints the actual message when the expected part is absent.
        EXPECT_NE(std::string::npos, error.find(c.errorPart)) << error;
    }
}

TEST(ServerCommandPayload, TimeLineFields)
{
    GetTimeLineCommand timeline;
    std::string error;
    // The type comes from the first byte of its field here, so "\x07zz" gives 7.
    ASSERT_TRUE(ParseGetTimeLine(concat({field(u64(0x1122)), field(text("\x07zz")), field(text("[\"a\"]"))}), timeline,
                                 error));
    EXPECT_EQ(0x1122u, timeline.groupId);
    EXPECT_EQ(7, timeline.type);
    EXPECT_EQ(text("[\"a\"]"), timeline.messages);

    // An empty group id reads 0, an empty type 0.
    ASSERT_TRUE(ParseGetTimeLine(concat({field({}), field({}), field(text("[]"))}), timeline, error));
    EXPECT_EQ(0u, timeline.groupId);
    EXPECT_EQ(0, timeline.type);
    EXPECT_EQ(text("[]"), timeline.messages);
}

TEST(ServerCommandPayload, LinkFields)
{
    LinkCommand link;
    std::string error;
    const Bytes payload = concat({field(text("abcdef")), field(u16(7000)), field(text("SPpeer01")), field(text("zz")),
                                  field(bytes({1, 0})), field(text("127.0.0.1")), field(u16(4546)), field(u16(2))});
    ASSERT_TRUE(ParseLink(payload, link, error));
    EXPECT_EQ("abcdef", link.textA);
    EXPECT_EQ(7000, link.portA);
    EXPECT_EQ("SPpeer01", link.peerName);
    EXPECT_TRUE(link.linkFlag);
    EXPECT_EQ("127.0.0.1", link.address);
    EXPECT_EQ(4546, link.port);
    EXPECT_EQ(2, link.connectionType);

    // Text A of 5 bytes is not kept; an empty flag is false; a u16 field is read after its length whatever
    // the length says, and the next field starts after the stated length.
    const Bytes odd = concat({field(text("abcde")), field({}), field(text("SPpeer02")), field({}), field({}),
                              field(text("-1")), field(u16(4546)), bytes({4, 0, 1, 0, 9, 9})});
    // Trace: port A's field is {0, 0}, and its u16 is read from the next two bytes {8, 0}; since
    // the stated length was 0, the peer name field then begins at those same bytes.
    ASSERT_TRUE(ParseLink(odd, link, error));
    EXPECT_EQ("", link.textA);
    EXPECT_EQ(8, link.portA);  // the two bytes after the empty field's length: the next field's length
    EXPECT_EQ("SPpeer02", link.peerName);
    EXPECT_FALSE(link.linkFlag);
    EXPECT_EQ("-1", link.address);
    EXPECT_EQ(4546, link.port);
    // The last field states 4 bytes: the u16 1 is read from the first two, and 9, 9 are skipped as
    // the rest of the field.
    EXPECT_EQ(1, link.connectionType);
}

// ------------------------------------------------------------------------------------- the dispatch

struct Recorder : IPeerServerEventHandler
{
    // Names of the handler slots in the order they were called; the tests compare the whole list
    // to catch extra calls.
    std::vector<std::string> calls;
    Bytes data;
    unsigned long long number = 0;
    std::string name;
    std::string indexCopy;
    bool indexTerminated = false;
    bool indexNull = false;
    unsigned long long size = 0;
    unsigned char type = 0;

    // Keeps only the latest payload, so tests check data right after a single dispatch.
    void record(const char* call, const Bytes& bytes)
    {
        calls.push_back(call);
        data = bytes;
    }
    void OnServerConnected() override { calls.push_back("connected"); }
    void OnServerDisconnected() override { calls.push_back("disconnected"); }
    void OnNodeStatusChanged(Bytes d) override { record("nodestatus", d); }
    // Only the call name is recorded for this slot.
    void OnNodeStatus(unsigned long long, std::string, bool) override { calls.push_back("nodestatus-user"); }
    void OnServerText(std::string) override { calls.push_back("text"); }
    void OnGetIndex(unsigned long long nodeId, const std::string& nodeName, const char* d, unsigned long long s) override
    {
        calls.push_back("index");
        number = nodeId;
        name = nodeName;
        size = s;
        // Tells a null data pointer apart from an empty copy.
        indexNull = d == nullptr;
        if (d) {
            indexCopy.assign(d, static_cast<size_t>(s));
            // Reads the byte just past the s index bytes; GetIndexHandsAZeroTerminatedCopy expects
            // it to be zero.
            indexTerminated = d[s] == 0;
        }
    }
    void OnDeviceChanged(Bytes d) override { record("device", d); }
    void OnUserContactChanged(Bytes d) override { record("contact", d); }
    void OnGroupChanged(Bytes d) override { record("group", d); }
    void OnUserGroupChanged(Bytes d) override { record("usergroup", d); }
    void OnGetTimeLine(unsigned long long groupId, unsigned char t, Bytes messages) override
    {
        record("timeline", messages);
        number = groupId;
        type = t;
    }
};

struct DispatchFixture : ::testing::Test
{
    Recorder recorder;
    // The dispatcher reaches the recorder only through this gate, so clearing the gate stops every
    // handler call.
    HandlerGate<IPeerServerEventHandler> gate{&recorder};
    std::vector<LinkCommand> links;
    // Link commands go to this callback rather than to the handler and are collected in links.
    ServerCommandDispatcher dispatcher{gate, [this](const LinkCommand& link) { links.push_back(link); }};
    LogCapture& travex = LogCapture::Of("travex");

    // Empties the capture so each test sees only its own log lines.
    void SetUp() override { travex.Clear(); }
};

TEST_F(DispatchFixture, WholePayloadCommandsReachTheirSlot)
{
    const struct
    {
        const char* command;
        const char* slot;
    } cases[] = {
        {"nodestatuschanged", "nodestatus"}, {"nodestatuschange", "nodestatus"}, {"devicechanged", "device"},
        {"contactchanged", "contact"},       {"groupchanged", "group"},          {"usergroupchanged", "usergroup"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        recorder.calls.clear();
        // The payload is handed over unparsed, so recorder.data must equal it byte for byte.
        const Bytes payload = text(std::string("{\"for\":\"") + c.command + "\"}");
        dispatcher.Dispatch(c.command, payload);
        ASSERT_EQ(std::vector<std::string>{c.slot}, recorder.calls);
        EXPECT_EQ(payload, recorder.data);
        // Each handled command is logged with its name in quotes.
        EXPECT_TRUE(travex.Contains(std::string("CC: \"") + c.command + "\""));
    }
}

TEST_F(DispatchFixture, GetIndexHandsAZeroTerminatedCopy)
{
    // Four data bytes followed by two zeros; the handler sees d[4] == 0 and a size of 4.
    dispatcher.Dispatch("getindex", concat({field(u64(42)), field(text("SPnode01")), field(u64(4)), text("\x78\x9c\x01\x02"),
                                            bytes({0, 0})}));
    ASSERT_EQ(std::vector<std::string>{"index"}, recorder.calls);
    EXPECT_EQ(42u, recorder.number);
    EXPECT_EQ("SPnode01", recorder.name);
    EXPECT_EQ(4u, recorder.size);
    EXPECT_EQ("\x78\x9c\x01\x02", recorder.indexCopy);
    EXPECT_TRUE(recorder.indexTerminated);

    recorder.calls.clear();
    // An empty size field yields size 0 and a null data pointer.
    dispatcher.Dispatch("getindex", concat({field(u64(42)), field(text("SPnode01")), field({})}));
    ASSERT_EQ(std::vector<std::string>{"index"}, recorder.calls);
    EXPECT_EQ(0u, recorder.size);
    EXPECT_TRUE(recorder.indexNull);
}

TEST_F(DispatchFixture, TimeLineAndLink)
{
    // An empty group id field reads as 0, and the type is the first byte of its field.
    dispatcher.Dispatch("gettimeline", concat({field({}), field(bytes({1})), field(text("[]"))}));
    ASSERT_EQ(std::vector<std::string>{"timeline"}, recorder.calls);
    EXPECT_EQ(0u, recorder.number);
    EXPECT_EQ(1, recorder.type);
    EXPECT_EQ(text("[]"), recorder.data);

    // The address "-1" and port 0 reach the callback as they are.
    dispatcher.Dispatch("link", concat({field(text("abc")), field(u16(1)), field(text("SPpeer01")), field({}),
                                        field(bytes({1})), field(text("-1")), field(u16(0)), field(u16(1))}));
    ASSERT_EQ(1u, links.size());
    EXPECT_EQ("SPpeer01", links[0].peerName);
    EXPECT_EQ("-1", links[0].address);
    EXPECT_TRUE(travex.Contains("CC: \"link\""));
}

TEST_F(DispatchFixture, OtherCommandsAreOnlyLogged)
{
    // Names match exactly: upper case, empty and a known name with a suffix are all unsupported.
    for (const std::string command : {"hello", "", "GETINDEX", "pong", "getindex2"}) {
        dispatcher.Dispatch(command, text("x"));
        EXPECT_TRUE(travex.Contains("Unsupported message: Command: \"" + command + "\"")) << command;
    }
    EXPECT_TRUE(recorder.calls.empty());
    EXPECT_TRUE(links.empty());
}

TEST_F(DispatchFixture, MalformedCommandsAreDroppedWithAnErrorLine)
{
    // States an index of 1000 bytes but only five follow.
    dispatcher.Dispatch("getindex", concat({field(u64(1)), field(text("n")), field(u64(1000)), text("short")}));
    // Field 1 states 8 bytes with only one present.
    dispatcher.Dispatch("gettimeline", bytes({8, 0, 1}));
    // Field 3 states 50 bytes with only one present.
    dispatcher.Dispatch("link", concat({field(text("abcdef")), field(u16(1)), bytes({50, 0, 'S'})}));
    EXPECT_TRUE(recorder.calls.empty());
    EXPECT_TRUE(links.empty());
    // One error line per dropped command, three in all; the log text is printed on failure.
    EXPECT_EQ(3, travex.Count(" Error PSC::OnCCMessage: command ")) << travex.Text();
    EXPECT_TRUE(travex.Contains("\"getindex\" dropped - index size 1000"));
    EXPECT_TRUE(travex.Contains("\"link\" dropped - field 3"));

    // The dispatcher goes on with the next command.
    dispatcher.Dispatch("devicechanged", text("{}"));
    EXPECT_EQ(std::vector<std::string>{"device"}, recorder.calls);
}

TEST_F(DispatchFixture, ClearedHandlerIsNotCalled)
{
    // After Clear, neither a whole-payload command nor a parsed getindex reaches the recorder.
    gate.Clear();
    dispatcher.Dispatch("devicechanged", text("{}"));
    dispatcher.Dispatch("getindex", concat({field(u64(1)), field(text("n")), field({})}));
    EXPECT_TRUE(recorder.calls.empty());
}

// ------------------------------------------------------------------------------------ the handler gate

struct Counter
{
    std::atomic<int> calls{0};
};

TEST(HandlerGate, ClearWaitsForCallsInFlightAndStopsLaterOnes)
{
    Counter counter;
    HandlerGate<Counter> gate(&counter);
    // entered tells the main thread the call is inside the handler; release holds it there.
    std::promise<void> entered;
    std::promise<void> release;
    // A shared_future lets the caller's lambda wait on the release.
    std::shared_future<void> released = release.get_future().share();
    std::thread caller([&] {
        gate.Call([&](Counter& c) {
            entered.set_value();
            released.wait();
            ++c.calls;
        });
    });
    // From here on the call is known to be in flight before Clear starts.
    entered.get_future().wait();

    std::atomic<bool> cleared{false};
    std::thread clearer([&] {
        gate.Clear();
        cleared = true;
    });
    // Gives the clearer time to reach Clear and block; the check below only catches a Clear that
    // returns early.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(cleared);  // the call in flight is still running
    release.set_value();
    // Clear returns once the call in flight finishes, so this join ends soon after the release.
    clearer.join();
    caller.join();
    EXPECT_TRUE(cleared);
    // The held call still ran to completion.
    EXPECT_EQ(1, counter.calls);

    // Once cleared, Call returns false without running the lambda.
    EXPECT_FALSE(gate.Call([](Counter& c) { ++c.calls; }));
    EXPECT_EQ(1, counter.calls);
}

TEST(HandlerGate, AHandlerMayClearItselfFromInsideACall)
{
    Counter counter;
    HandlerGate<Counter> gate(&counter);
    // Call returns true for the call that ran, even though the handler was cleared inside it.
    EXPECT_TRUE(gate.Call([&](Counter& c) {
        ++c.calls;
        gate.Clear();  // must not wait for itself
    }));
    // Get yields nullptr once the gate is cleared.
    EXPECT_EQ(nullptr, gate.Get());
    EXPECT_FALSE(gate.Call([](Counter& c) { ++c.calls; }));
    EXPECT_EQ(1, counter.calls);
}

}  // namespace
