// Two private network namespaces joined by a veth pair, for tests that send ICMP:
// the client side (10.77.0.1, fd77::1) and the peer (10.77.0.2, fd77::2).  The
// peer's kernel does not answer echo requests; a responder (icmp_echo_peer.py) can be
// started there to answer them after a fixed delay.  Names are unique per process
// and object; everything is removed on destruction, also after a failed assertion.
// Needs root (ip netns); ok() is false, with the reason in why(), where the
// namespaces cannot be made.
#pragma once

#include <sys/types.h>

#include <string>

namespace qortest {

class PingNetns {
public:
    static constexpr const char* kPeer4 = "10.77.0.2";
    static constexpr const char* kPeer6 = "fd77::2";

    PingNetns();
    ~PingNetns();
    PingNetns(const PingNetns&) = delete;
    PingNetns& operator=(const PingNetns&) = delete;

    bool ok() const { return ok_; }
    const std::string& why() const { return why_; }
    const std::string& client() const { return client_; }
    const std::string& peer() const { return peer_; }

    // Opens (every group) or closes ("1 0") unprivileged ICMP datagram sockets on the
    // client side.
    bool setPingGroupRange(bool open);
    // Starts the delaying responder in the peer namespace and waits (bounded) until it
    // is ready.  With decoy it also sends a reply with a foreign identifier at once;
    // with lateFirstSeconds above 0 the first request is answered after that long.
    bool startResponder(double delaySeconds, bool decoy = false, double lateFirstSeconds = 0);
    void stopResponder();

    // A shell command run inside the client namespace.
    std::string inClient(const std::string& command) const;

private:
    bool ok_ = false;
    std::string why_;
    std::string client_, peer_;
    pid_t responder_ = -1;
};

// Moves the calling thread into a named network namespace for the object's lifetime.
// Sockets created meanwhile stay in that namespace.
class NetnsEnter {
public:
    explicit NetnsEnter(const std::string& name);
    ~NetnsEnter();
    NetnsEnter(const NetnsEnter&) = delete;
    NetnsEnter& operator=(const NetnsEnter&) = delete;
    bool ok() const { return ok_; }

private:
    int home_ = -1;
    bool ok_ = false;
};

}  // namespace qortest
