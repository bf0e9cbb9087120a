pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import Pelu.Controls
import Pelu.I18n
import Pelu.Settings

// The device row of the Me page: busy, failed with "Retry", or the platform icon with the
// name, which turns into a name field while editing.
Item {
    id: root
    required property DesktopMePageState pageState

    width: parent ? parent.width : implicitWidth
    implicitHeight: Math.max(56, body.implicitHeight)

    AppLoader {
        id: body
        width: parent.width
        anchors.verticalCenter: parent.verticalCenter
        sourceComponent: root.pageState.deviceRow === DesktopMePageState.DeviceLoading ? loading
                         : root.pageState.deviceRow === DesktopMePageState.DeviceFailed ? failed : device
    }

    Component {
        id: loading
        Item {
            objectName: "deviceLoading"
            width: root.width
            height: 56
            BusyIndicator {
                anchors.centerIn: parent
                width: 18
                height: 18
                running: true
            }
        }
    }

    Component {
        id: failed
        Rectangle {
            objectName: "deviceFailed"
            width: root.width
            height: failedRow.implicitHeight + 2 * AppTheme.spacings.md
            radius: AppTheme.radii.md
            color: AppTheme.semanticColors.dangerSoft
            border.width: 1
            border.color: Qt.rgba(AppTheme.semanticColors.danger.r, AppTheme.semanticColors.danger.g,
                                  AppTheme.semanticColors.danger.b, 0.35)
            Row {
                id: failedRow
                x: AppTheme.spacings.lg
                width: parent.width - 2 * AppTheme.spacings.lg
                anchors.verticalCenter: parent.verticalCenter
                spacing: AppTheme.spacings.md
                AppText {
                    objectName: "deviceError"
                    width: parent.width - retry.width - parent.spacing
                    anchors.verticalCenter: parent.verticalCenter
                    text: root.pageState.deviceInfoError
                    color: AppTheme.semanticColors.danger
                    wrapMode: Text.Wrap
                    lineHeightMode: Text.ProportionalHeight
                    lineHeight: 1.2
                }
                AppButton {
                    id: retry
                    objectName: "deviceRetry"
                    anchors.verticalCenter: parent.verticalCenter
                    variant: "text"
                    text: I18n.common.retry
                    onClicked: root.pageState.retryDeviceInfo()
                }
            }
        }
    }

    Component {
        id: device
        Item {
            objectName: "deviceViewing"
            width: root.width
            height: 56
            AppIcon {
                id: platformIcon
                objectName: "devicePlatformIcon"
                anchors.verticalCenter: parent.verticalCenter
                icon: FrameUtils.platformIcon(root.pageState.devicePlatform)
                size: 34
                color: AppTheme.semanticColors.textSecondary
            }
            Item {
                id: nameBox
                anchors.left: platformIcon.right
                anchors.leftMargin: AppTheme.spacings.md
                anchors.right: slot.left
                anchors.rightMargin: AppTheme.spacings.sm
                anchors.verticalCenter: parent.verticalCenter
                height: 44
                AppText {
                    id: nameText
                    objectName: "deviceName"
                    visible: !root.pageState.isEditingDeviceName
                    width: Math.min(implicitWidth, parent.width)
                    anchors.verticalCenter: parent.verticalCenter
                    text: root.pageState.deviceName
                    textStyle: AppTheme.textStyles.sectionTitle
                    elide: Text.ElideRight
                    maximumLineCount: 1
                    MouseArea {
                        objectName: "deviceNameArea"
                        anchors.fill: parent
                        enabled: !root.pageState.isSavingDeviceName
                        cursorShape: Qt.PointingHandCursor
                        onClicked: root.pageState._startEditDeviceName()
                    }
                }
                AppLoader {
                    anchors.fill: parent
                    active: root.pageState.isEditingDeviceName
                    sourceComponent: nameField
                }
            }
            Item {
                id: slot
                anchors.right: parent.right
                anchors.verticalCenter: parent.verticalCenter
                width: 64
                height: 36
                BusyIndicator {
                    objectName: "deviceSaving"
                    anchors.centerIn: parent
                    width: 16
                    height: 16
                    visible: root.pageState.isSavingDeviceName
                    running: visible
                }
                AppIconButton {
                    objectName: "deviceEditButton"
                    anchors.centerIn: parent
                    width: 36
                    height: 36
                    visible: !root.pageState.isSavingDeviceName && !root.pageState.isEditingDeviceName
                    iconName: "pencil"
                    iconSize: 18
                    iconColor: AppTheme.semanticColors.primary
                    onClicked: root.pageState._startEditDeviceName()
                    Accessible.name: I18n.me.editDeviceName
                    ToolTip.visible: hovered
                    ToolTip.text: I18n.me.editDeviceName
                    ToolTip.delay: 500
                }
            }
        }
    }

    Component {
        id: nameField
        AppTextField {
            id: field
            objectName: "deviceNameField"
            width: parent ? parent.width : implicitWidth
            height: parent ? parent.height : implicitHeight
            placeholderText: I18n.me.editDeviceNameHint
            Accessible.name: I18n.me.editDeviceNameTitle
            inputMethodHints: Qt.ImhNoPredictiveText
            EnterKey.type: Qt.EnterKeyDone
            function takeName() {
                text = root.pageState.deviceNameFieldText
                cursorPosition = length
            }
            Component.onCompleted: {
                takeName()
                forceActiveFocus()
            }
            // The limit counts code points and keeps clusters whole (maximumLength counts UTF-16
            // units and splits emoji).
            onTextEdited: {
                const fit = root.pageState.editDeviceNameField(text)
                if (fit.caret >= 0) {
                    text = fit.text
                    cursorPosition = fit.caret
                }
            }
            onActiveFocusChanged: root.pageState._onDeviceNameFocusChanged(activeFocus)
            // Submitting gives the focus back to the page, which saves.
            onAccepted: root.forceActiveFocus()
            Connections {
                target: root.pageState
                function onDeviceNameFieldReset() { field.takeName() }
                function onDeviceNameFocusRequested() { field.forceActiveFocus() }
            }
        }
    }
}
