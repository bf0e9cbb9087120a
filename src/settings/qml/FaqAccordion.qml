pragma ComponentBehavior: Bound
import QtQuick
import Pelu.Controls
import Pelu.Settings

// Questions with their answers, at most one answer open at a time. `items` holds
// {question, answer} pairs in display order; `compact` tightens the spacing and the answer text.
Item {
    id: root
    property var items: []
    property bool compact: false
    property int initialExpandedIndex: -1
    property int _expandedIndex: initialExpandedIndex

    function _toggle(index) {
        _expandedIndex = index === _expandedIndex ? -1 : index
    }

    width: parent ? parent.width : implicitWidth
    implicitHeight: Math.max(2, column.implicitHeight + 2)

    Rectangle {
        id: card
        anchors.fill: parent
        radius: AppTheme.radii.md
        color: AppTheme.semanticColors.surface
        border.width: 1
        border.color: AppTheme.semanticColors.border
    }
    Item {
        anchors.fill: parent
        anchors.margins: 1
        clip: true
        Column {
            id: column
            width: parent.width
            Repeater {
                model: root.items
                delegate: FaqAccordionTile {
                    required property var modelData
                    required property int index
                    objectName: "faqTile:" + index
                    width: column.width
                    question: modelData.question
                    answer: modelData.answer
                    expanded: index === root._expandedIndex
                    compact: root.compact
                    showDivider: index > 0
                    roundTop: index === 0
                    roundBottom: index === root.items.length - 1
                    cornerRadius: card.radius - 1
                    onTapped: root._toggle(index)
                }
            }
        }
    }
}
