import QtQuick
import QtQuick.Controls
import Pelu.Controls
import Pelu.Frame

// One navigation entry: icon and label, a tinted background while selected, and an
// optional activity mark at the icon's top right; the focus ring while it has the keyboard
// focus from Tab or Backtab (Space and Enter then click it). A click takes no focus: the keyboard
// stays with the shown page.
AbstractButton {
    id: root
    property string iconName
    property string label
    property bool selected: false
    property bool activityMark: false

    readonly property color foreground: selected ? AppTheme.semanticColors.primary
                                                 : AppTheme.semanticColors.textSecondary

    implicitHeight: 44
    Accessible.name: label
    hoverEnabled: true
    focusPolicy: Qt.TabFocus
    padding: 0
    Keys.onReturnPressed: root.clicked()
    Keys.onEnterPressed: root.clicked()

    background: Rectangle {
        radius: AppTheme.radii.md
        color: root.selected ? AppTheme.semanticColors.selectionTint : "transparent"
        Behavior on color { ColorAnimation { duration: 200 } }
        Rectangle {
            anchors.fill: parent
            radius: parent.radius
            color: AppTheme.semanticColors.hoverOverlay
            visible: root.enabled && (root.down || (root.hovered && !root.selected))
        }
        FocusRing {
            shown: root.visualFocus
            controlRadius: AppTheme.radii.md
        }
    }

    contentItem: Item {
        AppIcon {
            id: glyph
            x: AppTheme.spacings.md
            anchors.verticalCenter: parent.verticalCenter
            icon: root.iconName
            size: 22
            color: root.foreground
        }
        Rectangle {
            objectName: "activityMark"
            visible: root.activityMark
            width: 8
            height: 8
            radius: 4
            color: AppTheme.semanticColors.danger
            x: glyph.x + glyph.width + 4 - width
            y: glyph.y - 2
        }
        AppText {
            objectName: "navLabel"
            anchors.left: glyph.right
            anchors.leftMargin: AppTheme.spacings.md
            anchors.right: parent.right
            // Small, so that the longer labels ("Übertragen", "Transférer") fit the narrowest sidebar.
            anchors.rightMargin: AppTheme.spacings.xs
            anchors.verticalCenter: parent.verticalCenter
            text: root.label
            textStyle: AppTheme.textStyles.bodyEmphasized
            color: root.foreground
            elide: Text.ElideRight
        }
    }
}
