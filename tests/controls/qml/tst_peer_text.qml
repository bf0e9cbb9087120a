import QtQuick
import QtTest
import Pelu.Controls

// A peer's text inside a longer one: whatever direction controls it holds, it and the text
// around it draw as the same letters without them do.
Item {
    id: root
    width: 600
    height: 100

    AppText {
        id: line
        property string peer
        text: "[" + FrameUtils.isolated(peer) + "]"
    }
    AppText {
        id: reference
        y: 50
    }

    TestCase {
        name: "PeerText"
        when: windowShown

        function test_neighboursKeepTheirPlace_data() {
            return [
                { tag: "override", peer: "abc\u202Edef", shown: "[abcdef]" },
                { tag: "embedding", peer: "\u202Babc def", shown: "[abc def]" },
                { tag: "isolate left open", peer: "abc\u2067def", shown: "[abcdef]" },
                { tag: "isolate closed early, then an override", peer: "\u2069\u202Eabc def", shown: "[abc def]" },
                { tag: "pops of nothing, then an override", peer: "\u202C\u2069abc\u202Edef", shown: "[abcdef]" },
            ]
        }
        function test_neighboursKeepTheirPlace(data) {
            line.peer = data.peer
            reference.text = data.shown
            waitForRendering(root)
            compare(line.width, reference.width)
            verify(grabImage(line).equals(grabImage(reference)))
        }
    }
}
