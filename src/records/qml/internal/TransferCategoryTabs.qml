pragma ComponentBehavior: Bound
import QtQuick
import Pelu.Controls
import Pelu.I18n

// The category tabs: label and count each, the selected one in the primary colour with a
// 2-pixel underline; scrolls sideways when narrow; a thin border below.
Item {
    id: root
    property var tabs: []
    property int selectedCategory: 0
    signal selected(int category)

    function label(category: int): string {
        switch (category) {
        case 1: return I18n.transferDetail.media
        case 2: return I18n.transferDetail.files
        case 3: return I18n.transferDetail.folders
        }
        return I18n.transferDetail.all
    }

    implicitHeight: 44

    Flickable {
        anchors.fill: parent
        anchors.leftMargin: AppTheme.spacings.lg
        anchors.rightMargin: AppTheme.spacings.lg
        contentWidth: row.width
        contentHeight: height
        flickableDirection: Flickable.HorizontalFlick
        boundsBehavior: Flickable.StopAtBounds
        clip: true

        Row {
            id: row
            height: parent.height
            spacing: AppTheme.spacings.xl
            Repeater {
                model: root.tabs
                delegate: Item {
                    id: tab
                    required property var modelData
                    readonly property bool isSelected: modelData.category === root.selectedCategory
                    readonly property color tone: isSelected ? AppTheme.semanticColors.primary
                                                             : AppTheme.semanticColors.textSecondary
                    objectName: "transfer-detail-tab-" + modelData.category
                    width: labelRow.width
                    height: row.height
                    Accessible.role: Accessible.Button
                    Accessible.name: root.label(modelData.category) + " " + modelData.count
                    Accessible.checkable: true
                    Accessible.checked: isSelected

                    Row {
                        id: labelRow
                        anchors.verticalCenter: parent.verticalCenter
                        spacing: 5
                        AppText {
                            text: root.label(tab.modelData.category)
                            textStyle: tab.isSelected ? AppTheme.textStyles.bodyEmphasized : AppTheme.textStyles.body
                            color: tab.tone
                            Behavior on color { ColorAnimation { duration: 160 } }
                        }
                        AppText {
                            text: String(tab.modelData.count)
                            textStyle: AppTheme.textStyles.caption
                            color: tab.tone
                            opacity: tab.isSelected ? 1 : 0.72
                            Behavior on opacity { NumberAnimation { duration: 160 } }
                        }
                    }
                    Rectangle {
                        anchors.bottom: parent.bottom
                        width: parent.width
                        height: 2
                        radius: 1
                        color: AppTheme.semanticColors.primary
                        opacity: tab.isSelected ? 1 : 0
                        Behavior on opacity { NumberAnimation { duration: 160 } }
                    }
                    MouseArea {
                        anchors.fill: parent
                        cursorShape: Qt.PointingHandCursor
                        onClicked: root.selected(tab.modelData.category)
                    }
                }
            }
        }
    }

    AppDivider {
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
    }
}
