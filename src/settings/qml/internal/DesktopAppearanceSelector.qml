pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import Pelu.Controls
import Pelu.I18n

// The appearance choice: a pop-up button with the current choice that opens a menu of the
// three choices under it. `preference` is the holder's current value (0 system, 1 light,
// 2 dark); a chosen item is reported with `chosen`.
Item {
    id: root
    objectName: "desktop-appearance-selector"
    property int preference: 0
    property bool _isMenuOpen: false
    signal chosen(int preference)

    function label(value: int): string {
        switch (value) {
        case 1: return I18n.me.themeLight
        case 2: return I18n.me.themeDark
        }
        return I18n.me.themeSystem
    }

    implicitWidth: 152
    implicitHeight: 36

    AppButton {
        id: button
        objectName: "appearanceButton"
        anchors.fill: parent
        variant: "outlined"
        leftPadding: AppTheme.spacings.md
        rightPadding: AppTheme.spacings.sm
        topPadding: 0
        bottomPadding: 0
        text: root.label(root.preference)
        textStyle: AppTheme.textStyles.body
        trailingIconName: AppIcons.chevronDown
        trailingIconRotation: root._isMenuOpen ? 180 : 0
        highlighted: root._isMenuOpen
        onClicked: menu.open()
        ToolTip.visible: hovered && !root._isMenuOpen
        ToolTip.text: I18n.me.appearance
        ToolTip.delay: 500

        Behavior on trailingIconRotation { NumberAnimation { duration: 160; easing.type: Easing.OutCubic } }
    }

    AppMenu {
        id: menu
        objectName: "appearanceMenu"
        y: root.height + 8
        x: root.width - width
        width: Math.max(152, Math.min(196, Math.max(systemItem.implicitWidth, lightItem.implicitWidth,
                                                    darkItem.implicitWidth) + leftPadding + rightPadding))
        onOpened: root._isMenuOpen = true
        onClosed: root._isMenuOpen = false

        AppMenuItem {
            id: systemItem
            objectName: "appearanceItem:0"
            implicitHeight: 40
            choice: true
            checked: root.preference === 0
            text: root.label(0)
            onTriggered: root.chosen(0)
        }
        AppMenuItem {
            id: lightItem
            objectName: "appearanceItem:1"
            implicitHeight: 40
            choice: true
            checked: root.preference === 1
            text: root.label(1)
            onTriggered: root.chosen(1)
        }
        AppMenuItem {
            id: darkItem
            objectName: "appearanceItem:2"
            implicitHeight: 40
            choice: true
            checked: root.preference === 2
            text: root.label(2)
            onTriggered: root.chosen(2)
        }
    }
}
