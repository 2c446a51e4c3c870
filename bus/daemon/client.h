// One connection to the daemon: its input, and the bounded queue of what it has not read yet.
//
// The daemon never waits for a client. One that falls too far behind loses whole messages, and never part of one.
// Sending has no effect on anything else, so it is safe in the middle of any walk.
#pragma once

#include "bus/daemon/credentials.h"
#include "bus/daemon/message.h"
#include "core/list.h"
#include "core/uloop.h"

#include <list>

namespace vx::ravad {

class client;
struct object;
struct deferred_output;

// A lookup under way. It goes on only while its client's queue is empty, so no part of a listing is ever dropped.
struct lookup {
    ubus_message_header request;
    std::string pattern;
    bool exact = false;
    bool may_be_empty = false; // a full listing succeeds even so
    bool found = false;
    std::string last_path; // of those dealt with so far, which are none until `found`

    [[nodiscard]] size_t cost() const { return sizeof(lookup) + pattern.size(); }
};

// What a client needs of the daemon.
class client_host {
public:
    virtual void on_message(client& sender, received_message& message) = 0;
    virtual void on_sending(const client& receiver, const outgoing_message& message) = 0;
    // Returns whether the lookup is finished.
    virtual bool continue_lookup(client& asker, lookup& state) = 0;
    // Destroys the client.
    virtual void on_closed(client& gone) = 0;

protected:
    ~client_host() = default;

private:
    friend class client;

    // While one client's input is dealt with, what it causes to be sent to the others waits here, so that each of them
    // gets it in as few writes, and wakes as few times, as can be.
    intrusive_list<client, deferred_output> deferred_;
    const client* reading_ = nullptr;
};

class client : public list_node<deferred_output> {
public:
    client(client_host& host, uint32_t client_id, credentials identity, unique_fd socket);

    [[nodiscard]] bool backlogged() const { return !queue_.empty(); }

    // Drops a message that is too long for the protocol or for the queue.
    void send(outgoing_message message);
    void start_lookup(lookup state);

    const uint32_t id;
    const credentials who;
    intrusive_list<object, client> objects;

private:
    void on_socket(unsigned events);
    [[nodiscard]] bool read_messages();
    [[nodiscard]] bool has_room_for(const outgoing_message& message) const;
    void flush_deferred();
    void flush();
    void consume(size_t written);
    void pop_message();
    void resume_lookups();
    void stop_output();
    void update_watcher();

    client_host& host_;
    unique_fd socket_;
    uloop_fd watcher_{bind<&client::on_socket>(this), socket_.get()};

    ubus_message_reader reader_;
    std::shared_ptr<uint8_t[]> arriving_;
    bool reading_ = true;

    std::list<outgoing_message> queue_;
    size_t written_ = 0; // of the first message
    std::list<lookup> lookups_;
    size_t backlog_bytes_ = 0; // unwritten bytes and parked lookups
    size_t queued_fds_ = 0;
    bool writing_ = true;
};

} // namespace vx::ravad
