"""Taking in OSC under load: nothing lost to the kernel in a burst at full rate, and echo lines
still reaching a console read through a pipe frame by frame."""

import socket

import pytest

from harness import Server, free_port_pair, osc_message, settings_xml, udp_drops

BUFFER_WARNING = "ofxOscReceiver: UDP receive buffer is "


@pytest.mark.parametrize("verbose", [0, 1])
def test_burst_at_full_rate_loses_nothing_in_the_kernel(verbose):
    n = 100000
    port = free_port_pair()
    with Server(settings=settings_xml(port, size=(160, 120), fps=30, verbose=verbose), port=port) as srv:
        srv.welcome()
        if any(BUFFER_WARNING in l for l in srv.err()):
            pytest.skip("the receive buffer cannot be raised here: %s" % srv.err())
        assert udp_drops(srv.port) == 0
        datagrams = [osc_message("/player/x", 0, i) for i in range(n)]
        sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        for d in datagrams:  # no pauses: as fast as this process can send
            sock.sendto(d, ("127.0.0.1", srv.port))
        sock.close()
        srv.send("/server/ping")
        srv.recv("/server/connected", timeout=120)
        assert udp_drops(srv.port) == 0
        if verbose == 1:
            srv.wait_line("/server/ping: ", 60)
            xs = [l for l in srv.out() if l.startswith("/player/x:")]
            assert len(xs) == n
            assert xs[-1] == "/player/x:  // int32 : 0 // int32 : %d" % (n - 1)


def test_echo_lines_reach_a_pipe_while_the_server_waits_for_more():
    # The console is a pipe here: a handful of short lines never fills its buffer, so each
    # one arrives only if the frame loop writes it out.
    with Server() as srv:
        srv.welcome()
        for i in range(5):
            srv.send("/player/y", 0, i)
            srv.wait_line("/player/y:  // int32 : 0 // int32 : %d" % i, timeout=5)
