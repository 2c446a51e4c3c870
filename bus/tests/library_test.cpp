// The library against the real daemon.
#include "bus/tests/support.h"
#include "core/files.h"

#include <csignal>
#include <list>
#include <poll.h>
#include <sys/wait.h>

namespace vx {
namespace {

using testing::ElementsAre;

ubus_status_code echo(ubus_incoming_request& request, blob_attr message) {
    return ubus_send_reply(request, message);
}

class library : public testing::Test {
protected:
    void SetUp() override {
        uloop_handle_sigchld = false;
        ASSERT_EQ(uloop_init(), 0);
        start_daemon();
    }

    void TearDown() override {
        EXPECT_EQ(stop_daemon(SIGTERM), 0);
        uloop_done();
    }

    void start_daemon() {
        daemon_ = fork();
        if (daemon_ == 0) {
            execl(RAVAD_PATH, "ravad", "-s", socket_.c_str(), "-A", acl_directory_.c_str(), nullptr);
            _exit(EXIT_FAILURE);
        }
        for (ubus_connection* bus : {&server_, &client_}) {
            ASSERT_TRUE(eventually([&] { return ubus_reconnect(*bus, socket_) == 0; }));
            ubus_add_uloop(*bus);
        }
    }

    int stop_daemon(int signal) const {
        int status = -1;
        kill(daemon_, signal);
        retry_on_eintr([&] { return waitpid(daemon_, &status, 0); });
        return status;
    }

    uint32_t type_of(std::string_view path) {
        uint32_t type = 0;
        ubus_lookup(server_, path, [&](const ubus_lookup_result& object) { type = object.type_id; });
        return type;
    }

    std::string socket_ = strprintf("/tmp/bus-test-%d", getpid());
    std::string acl_directory_ = "/nowhere";
    pid_t daemon_ = 0;
    ubus_connection server_;
    ubus_connection client_;
};

TEST_F(library, signatures_come_from_policies_and_masks) {
    static constexpr blobmsg_policy_entry policy[] = {{"a", BLOBMSG_TYPE_STRING}, {"b", BLOBMSG_TYPE_BOOL}};
    ubus_registered_object object{"o", {{"all", echo, policy}, {"masked", echo, policy, 0b10}, {"", echo}}};
    ASSERT_EQ(ubus_add_object(server_, object), 0);

    std::string signature;
    ubus_lookup(client_, "o", [&](const ubus_lookup_result& found) { signature = to_json(found.signature); });
    EXPECT_EQ(signature, R"({"all":{"a":3,"b":7},"masked":{"b":7}})");

    recorded request;
    ubus_invoke_async(client_, object.id(), "any", from_json(R"({"n":1})"), request);
    ASSERT_TRUE(request.ends());
    EXPECT_THAT(request.log, ElementsAre(R"({"n":1})", "Success"));
}

TEST_F(library, a_handler_that_waits_has_sent_its_replies_first) {
    const ubus_handler send_around_a_wait = [this](ubus_incoming_request& request, blob_attr) {
        ubus_send_reply(request, from_json(R"({"n":1})"));
        EXPECT_EQ(
            ubus_invoke(server_, UBUS_SYSTEM_OBJECT_EVENT, "send", from_json(R"({"id":"e","data":{}})"), {}, patience),
            UBUS_STATUS_OK);
        ubus_send_reply(request, from_json(R"({"n":2})"));
        auto pipe = make_pipe().value();
        EXPECT_TRUE(write_all(pipe.write.get(), "piped"));
        request.reply_fd = std::move(pipe.read);
        return UBUS_STATUS_OK;
    };
    ubus_registered_object object{"o", {{"m", send_around_a_wait}}};
    ASSERT_EQ(ubus_add_object(server_, object), 0);

    recorded request;
    std::string piped;
    request.on_fd = [&](unique_fd fd) { piped = read_all(fd.get()).value_or("?"); };
    ubus_invoke_async(client_, object.id(), "m", {}, request);
    ASSERT_TRUE(request.ends());
    EXPECT_THAT(request.log, ElementsAre(R"({"n":1})", R"({"n":2})", "Success"));
    EXPECT_EQ(piped, "piped");
}

TEST_F(library, a_status_goes_out_before_its_handler_goes_on) {
    // As a handler does that answers and then reboots: what comes after the answer may never return.
    const ubus_handler answer_then_wait = [this](ubus_incoming_request& request, blob_attr) {
        ubus_send_reply(request, from_json(R"({"n":1})"));
        ubus_incoming_request answered = ubus_defer_request(request);
        ubus_complete_deferred_request(answered, UBUS_STATUS_OK);
        pollfd caller{.fd = client_.fd(), .events = POLLIN};
        EXPECT_EQ(retry_on_eintr([&] { return poll(&caller, 1, 10'000); }), 1);
        return UBUS_STATUS_OK;
    };
    ubus_registered_object object{"o", {{"m", answer_then_wait}}};
    ASSERT_EQ(ubus_add_object(server_, object), 0);

    recorded request;
    ubus_invoke_async(client_, object.id(), "m", {}, request);
    ASSERT_TRUE(request.ends());
    EXPECT_THAT(request.log, ElementsAre(R"({"n":1})", "Success"));
}

TEST_F(library, a_reply_too_long_to_send_fails_the_call_at_once) {
    blob_buf too_long;
    blobmsg_add_string(too_long, "", std::string(ubus_max_message_length, 'x'));
    std::vector<ubus_incoming_request> kept;
    const auto reply_twice = [&](ubus_incoming_request& request) {
        EXPECT_EQ(ubus_send_reply(request, from_json(R"({"n":1})")), UBUS_STATUS_OK);
        EXPECT_EQ(ubus_send_reply(request, too_long.head()), UBUS_STATUS_NO_DATA);
    };
    const ubus_handler passes_the_failure_on = [&](ubus_incoming_request& request, blob_attr) {
        reply_twice(request);
        return ubus_send_reply(request, too_long.head());
    };
    const ubus_handler ignores_it = [&](ubus_incoming_request& request, blob_attr) {
        reply_twice(request);
        return UBUS_STATUS_OK;
    };
    const ubus_handler answers_later = [&](ubus_incoming_request& request, blob_attr) {
        kept.push_back(ubus_defer_request(request));
        reply_twice(kept.back());
        return UBUS_STATUS_OK;
    };
    ubus_registered_object object{
        "o", {{"passes", passes_the_failure_on}, {"ignores", ignores_it}, {"later", answers_later}}};
    ASSERT_EQ(ubus_add_object(server_, object), 0);

    for (const std::string_view method : {"passes", "ignores", "later"}) {
        SCOPED_TRACE(method);
        recorded request;
        ubus_invoke_async(client_, object.id(), method, {}, request);
        ASSERT_TRUE(request.ends());
        EXPECT_THAT(request.log, ElementsAre(R"({"n":1})", "No response"));
    }
    ASSERT_EQ(kept.size(), 1);
    EXPECT_FALSE(kept[0].open());
}

TEST_F(library, equal_objects_share_a_type_until_the_last_has_gone) {
    std::list<ubus_registered_object> objects;
    const auto add = [&](const char* path) {
        return ubus_add_object(server_, objects.emplace_back(path, std::vector<ubus_method_entry>{{"m", echo}}));
    };
    ASSERT_EQ(add("a") + add("b"), 0);
    EXPECT_EQ(add("a"), UBUS_STATUS_INVALID_ARGUMENT);
    EXPECT_EQ(type_of("a"), type_of("b"));

    EXPECT_EQ(ubus_remove_object(objects.front()), 0);
    EXPECT_EQ(ubus_lookup_id(client_, "a").error(), UBUS_STATUS_NOT_FOUND);
    objects.clear();
    ASSERT_EQ(add("b"), 0);
    EXPECT_NE(type_of("b"), 0U);
}

TEST_F(library, a_tracker_collects_the_answers_of_sixteen_subscribers) {
    ubus_registered_object source{"source", {}};
    int changes = 0;
    source.on_subscribers_changed = [&] { ++changes; };
    ASSERT_EQ(ubus_add_object(server_, source), 0);
    EXPECT_EQ(ubus_notify(source, "unheard", {}, patience), 0);

    std::array<ubus_subscriber_object, 17> subscribers;
    subscribers[1].on_notify = [](ubus_incoming_request& request, blob_attr message) {
        ubus_send_reply(request, message);
        return UBUS_STATUS_NOT_SUPPORTED;
    };
    for (auto& subscriber : subscribers)
        ASSERT_EQ(ubus_register_subscriber(client_, subscriber) + ubus_subscribe(subscriber, source.id()), 0);
    ASSERT_TRUE(eventually([&] { return source.has_subscribers(); }));

    recorded<ubus_notify_tracker> tracker;
    std::string answers;
    tracker.on_status = [&](unsigned index, ubus_status_code status) {
        append_printf(answers, "%x:%d ", index, status);
    };
    ASSERT_EQ(ubus_notify_async(source, "news", from_json(R"({"n":1})"), tracker), 0);
    ASSERT_TRUE(tracker.ends());
    EXPECT_EQ(answers, "1:0 2:8 3:0 4:0 5:0 6:0 7:0 8:0 9:0 a:0 b:0 c:0 d:0 e:0 f:0 10:0 ");
    EXPECT_THAT(tracker.log, ElementsAre(R"({"n":1})", "Success"));

    for (auto& subscriber : subscribers)
        EXPECT_EQ(ubus_unsubscribe(subscriber, source.id()), 0);
    ASSERT_TRUE(eventually([&] { return !source.has_subscribers(); }));
    EXPECT_EQ(changes, 2);
}

TEST_F(library, a_refused_notification_is_reported) {
    ubus_registered_object source;
    ASSERT_EQ(ubus_add_object(server_, source), 0);
    blob_buf longest_that_can_be_sent;
    blob_new(longest_that_can_be_sent, 0, ubus_max_message_length - 28);

    recorded<ubus_notify_tracker> tracker;
    ASSERT_EQ(ubus_notify_async(source, "m", longest_that_can_be_sent.head(), tracker), 0);
    EXPECT_EQ(ubus_complete_request(tracker, ubus_forever), UBUS_STATUS_INVALID_ARGUMENT);
    EXPECT_THAT(tracker.log, ElementsAre("Invalid argument"));
}

TEST_F(library, free_form_rules_are_ordered_by_the_names_that_both_have_then_by_path) {
    // One file is about a user and the other about a group, so their entries differ by path alone.
    EXPECT_EQ(stop_daemon(SIGTERM), 0);
    acl_directory_ = strprintf("/tmp/bus-acl-%d", getpid());
    ASSERT_TRUE(mkdir_p(acl_directory_));
    ASSERT_TRUE(write_file(acl_directory_ + "/user.json",
                           R"({"user":"root","access":{"c":{"acl":{"n":3}},"a":{"acl":{"n":1}}}})"));
    ASSERT_TRUE(write_file(acl_directory_ + "/group.json",
                           R"({"group":"root","access":{"d":{"acl":{"n":4}},"b":{"acl":{"n":2}}}})"));
    start_daemon();
    std::array<ubus_registered_object, 4> objects{{{"a", {}}, {"b", {}}, {"c", {}}, {"d", {}}}};
    for (ubus_registered_object& object : objects)
        ASSERT_EQ(ubus_add_object(server_, object), 0);
    ASSERT_EQ(ubus_register_acl(server_), 0);
    ASSERT_TRUE(eventually([] { return acl_objects().size() == 4; }));

    std::vector<std::string> order;
    for (const ubus_acl_object& entry : acl_objects())
        order.push_back(concat(entry.user, ":", entry.group, "@", entry.path, to_json(entry.acl.get())));
    EXPECT_THAT(order, ElementsAre(R"(root:@a{"n":1})", R"(:root@b{"n":2})", R"(root:@c{"n":3})", R"(:root@d{"n":4})"));
    for (const char* name : {"/user.json", "/group.json"})
        unlink((acl_directory_ + name).c_str());
    rmdir(acl_directory_.c_str());
}

TEST_F(library, automatic_subscriptions_follow_objects_and_reconnects) {
    ubus_registered_object early{"wanted.early", {}};
    ubus_registered_object late{"wanted.late", {}};
    ubus_registered_object other{"other", {}};
    ASSERT_EQ(ubus_add_object(server_, early) + ubus_add_object(server_, other), 0);

    std::vector<std::string> heard;
    uint32_t lost = 0;
    ubus_subscriber_object subscriber{[&](ubus_incoming_request& request, blob_attr) {
                                          heard.push_back(request.method);
                                          return UBUS_STATUS_OK;
                                      },
                                      [&](uint32_t target) { lost = target; },
                                      [](zstring_view path) { return path.starts_with("wanted"); }};
    ubus_subscriber_object choosy{{}, {}, [](zstring_view) { return false; }};
    ASSERT_EQ(ubus_register_subscriber(client_, subscriber) + ubus_register_subscriber(client_, choosy), 0);
    ASSERT_EQ(ubus_add_object(server_, late), 0);

    const auto expect_one_delivery_each = [&] {
        ASSERT_TRUE(eventually([&] { return early.has_subscribers() && late.has_subscribers(); }));
        heard.clear();
        for (ubus_registered_object* source : {&other, &early, &late})
            EXPECT_EQ(ubus_notify(*source, source->name, {}), 0);
        ASSERT_TRUE(eventually([&] { return std::ranges::contains(heard, late.name); }));
        EXPECT_THAT(heard, ElementsAre(early.name, late.name));
    };
    expect_one_delivery_each();

    stop_daemon(SIGKILL);
    ASSERT_TRUE(eventually([&] { return !server_.connected() && !client_.connected(); }));
    start_daemon();
    expect_one_delivery_each();

    const uint32_t id = late.id();
    ubus_remove_object(late);
    ASSERT_TRUE(eventually([&] { return lost == id; }));
    ubus_add_object(server_, late);
    expect_one_delivery_each();
}

TEST_F(library, serves_a_program_with_its_own_poll_loop) {
    const auto bus = ubus_connect(socket_);
    ASSERT_TRUE(bus);
    std::vector<std::string> heard;
    ubus_event_listener listener{
        [&](zstring_view name, blob_attr data) { heard.push_back(concat(name, to_json(data))); }};
    ASSERT_EQ(ubus_register_event_handler(*bus, listener, "e*"), 0);

    // An event that arrives during a wait is served at its end.
    ubus_send_event(client_, "e1", from_json(R"({"n":1})"));
    ubus_lookup(*bus, {}, {});
    EXPECT_THAT(heard, ElementsAre(R"(e1{"n":1})"));

    ubus_send_event(client_, "e2", {});
    ubus_handle_event(*bus);
    EXPECT_THAT(heard, ElementsAre(R"(e1{"n":1})", "e2{}"));
}

} // namespace
} // namespace vx
