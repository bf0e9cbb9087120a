pragma ComponentBehavior: Bound
import QtQuick
import Pelu.Controls
import Pelu.I18n

// The nearby devices as selectable rows (two per line from a width of 416 on), the Send button
// and its hint under them; or, without devices, the empty state with Refresh.
Item {
    id: card
    objectName: "transfer-nearby-devices-card-shell"

    // Rows with the roles deviceId, name, isOnline, platform and selected.
    property var devices: null
    property bool hasSomethingToSend: false
    property string selectedDeviceId
    property bool sendEnabled: false
    property string hint
    property string sendLabel
    property bool sending: false

    // A secondary click on an offline row: the row item and the pointer in its coordinates.
    signal deviceSelected(string deviceId)
    signal deviceSecondaryTapped(string deviceId, Item row, point position)
    signal sendClicked()
    signal refreshClicked()

    readonly property int deviceCount: devices ? devices.count : 0
    readonly property real rowWidth: Math.max((width - 16) / 2, 200)

    implicitHeight: deviceCount === 0 ? empty.implicitHeight : column.implicitHeight

    EmptyStatePanel {
        id: empty
        objectName: "nearbyDevicesEmpty"
        visible: card.deviceCount === 0
        width: card.width
        variant: "devices"
        title: I18n.home.emptyTitle
        message: I18n.home.emptyMessage
        action: AppButton {
            objectName: "refreshDevicesButton"
            variant: "outlined"
            iconName: "refresh-cw"
            text: I18n.common.refresh
            Accessible.name: I18n.common.refresh
            onClicked: card.refreshClicked()
        }
    }

    Column {
        id: column
        visible: card.deviceCount > 0
        width: card.width
        spacing: AppTheme.spacings.md

        Flow {
            id: rows
            objectName: "nearbyDeviceRows"
            width: parent.width
            spacing: 16

            Repeater {
                model: card.deviceCount > 0 ? card.devices : null
                delegate: NearbyDeviceRow {
                    id: deviceRow
                    required property string deviceId
                    required property string name
                    required property bool isOnline
                    required property int platform
                    required property bool selected
                    width: card.rowWidth
                    rowDeviceId: deviceId
                    deviceName: name
                    online: isOnline
                    platformCode: platform
                    isSelected: selected
                    checkColor: AppTheme.semanticColors.primary
                    onTapped: card.deviceSelected(deviceRow.deviceId)
                    onSecondaryTapped: function(position) {
                        if (!deviceRow.isOnline)
                            card.deviceSecondaryTapped(deviceRow.deviceId, deviceRow, position)
                    }
                }
            }
        }

        AppButton {
            id: sendButton
            objectName: "sendButton"
            visible: card.hasSomethingToSend
            width: parent.width
            height: 38
            enabled: card.sendEnabled
            dimsContentOnly: true
            busy: busyGate.showBusy
            text: busyGate.showBusy ? I18n.common.preparingToSend : card.sendLabel
            Accessible.name: text
            onClicked: card.sendClicked()

            DelayedBusyBuilder {
                id: busyGate
                busy: card.sending
                showDelay: 400
                minimumShowTime: 300
            }
        }

        AppText {
            objectName: "sendHint"
            visible: card.hasSomethingToSend && card.hint.length > 0
            width: parent.width
            text: card.hint
            textStyle: AppTheme.textStyles.captionEmphasized
            color: AppTheme.semanticColors.danger
            wrapMode: Text.Wrap
        }
    }
}
