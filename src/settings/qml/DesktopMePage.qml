pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Dialogs
import Pelu.Controls
import Pelu.I18n
import Pelu.Settings

// The Me page: this device (renamed in place), the appearance, the folder for received files,
// the FAQ, the log export and the official channels. Its state is a DesktopMePageState made
// with the page; the appearance belongs to the ThemePreferenceCubit holder.
Item {
    id: page
    objectName: "desktopMePage"
    readonly property alias pageState: pageState
    property QtObject _faqDialog: null

    function _showFaqDialog() {
        if (_faqDialog)
            return
        const dialog = faqDialogComponent.createObject(page, { faqItems: pageState.faqItems() })
        dialog.finished.connect(function() {
            page._faqDialog = null
            dialog.destroy()
        })
        _faqDialog = dialog
        dialog.open()
    }

    DesktopMePageState { id: pageState }
    Component.onCompleted: pageState.start()

    // A click beside the name field ends the editing.
    MouseArea {
        anchors.fill: parent
        onPressed: function(mouse) {
            page.forceActiveFocus()
            mouse.accepted = false
        }
    }

    Flickable {
        id: scroller
        objectName: "meScroller"
        anchors.fill: parent
        contentWidth: width
        contentHeight: content.height + 2 * AppTheme.spacings.xxl
        boundsBehavior: Flickable.StopAtBounds
        clip: true
        ScrollBar.vertical: AppScrollBar {}

        Column {
            id: content
            y: AppTheme.spacings.xxl
            width: FrameUtils.resolveDesktopAdaptiveContentWidth(scroller.width - 2 * AppTheme.spacings.xxl, 860)
            anchors.horizontalCenter: parent.horizontalCenter

            DesktopDeviceProfileCard {
                objectName: "deviceProfileCard"
                pageState: pageState
            }

            DesktopSectionHeader {
                icon: "sun"
                title: I18n.me.preferencesTitle
            }
            DesktopActionGroupCard {
                DesktopActionTile {
                    objectName: "appearanceTile"
                    icon: "sun"
                    title: I18n.me.appearance
                    subtitle: I18n.me.appearanceDescription
                    trailingWidth: 152
                    trailingAlignment: Qt.AlignRight
                    trailing: DesktopAppearanceSelector {
                        preference: ThemePreferenceCubit.state
                        onChosen: value => ThemePreferenceCubit.state = value
                    }
                }
            }

            DesktopSectionHeader {
                icon: "layout-grid"
                title: I18n.me.menuTitle
            }
            DesktopActionGroupCard {
                DesktopActionTile {
                    objectName: "locationTile"
                    icon: "folder"
                    title: I18n.desktopMe.downloadPathTitle
                    subtitle: {
                        switch (pageState.locationTile) {
                        case DesktopMePageState.LocationReading: return I18n.desktopMe.reading
                        case DesktopMePageState.LocationReadFailed: return I18n.desktopMe.readFailedRetryHint
                        case DesktopMePageState.LocationNotSet: return I18n.desktopMe.downloadPathNotSet
                        }
                        return pageState.downloadPath.trim()
                    }
                    subtitleIsError: pageState.locationTile === DesktopMePageState.LocationReadFailed
                    subtitleTooltip: pageState.locationTile === DesktopMePageState.LocationSet
                    subtitleInteractive: pageState.canOpenFolder
                    onSubtitleTapped: pageState.openFolder()
                    trailing: AppButton {
                        objectName: "changeLocation"
                        variant: "text"
                        width: 64
                        leftPadding: 0
                        rightPadding: 0
                        text: pageState.isSavingDownloadPath ? "" : I18n.desktopMe.change
                        enabled: pageState.canChangeLocation
                        onClicked: pageState.pickDirectory()
                        BusyIndicator {
                            anchors.centerIn: parent
                            width: 14
                            height: 14
                            visible: pageState.isSavingDownloadPath
                            running: visible
                        }
                    }
                }
                DesktopActionTile {
                    objectName: "faqTile"
                    icon: "circle-help"
                    title: I18n.me.faq
                    subtitle: I18n.desktopMe.faqSubtitle
                    interactive: true
                    onTapped: page._showFaqDialog()
                }
                DesktopActionTile {
                    objectName: "exportLogsTile"
                    icon: "file-text"
                    title: I18n.me.exportLogs
                    subtitle: pageState.isExportingLogs ? I18n.desktopMe.exportingLogs : I18n.desktopMe.exportLogsSubtitle
                    interactive: !pageState.isExportingLogs
                    onTapped: pageState.exportLogs()
                    showsArrow: !pageState.isExportingLogs
                    trailing: BusyIndicator {
                        objectName: "exportBusy"
                        width: 16
                        height: 16
                        visible: pageState.isExportingLogs
                        running: visible
                    }
                }
            }

            DesktopSectionHeader {
                icon: "megaphone"
                title: I18n.me.channelTitle
            }
            DesktopActionGroupCard {
                DesktopActionTile {
                    objectName: "xiaohongshuTile"
                    leading: BrandIcon { assetPath: "assets/social_icons/xiaohongshu.svg" }
                    title: I18n.me.followXhs
                    subtitle: I18n.me.followXhsSubtitle
                    interactive: true
                    onTapped: pageState.openXiaohongshu()
                }
                DesktopActionTile {
                    objectName: "douyinTile"
                    leading: BrandIcon { assetPath: "assets/social_icons/douyin.svg" }
                    title: I18n.me.followDouyin
                    subtitle: I18n.me.followDouyinSubtitle
                    interactive: true
                    onTapped: pageState.openDouyin()
                }
            }
        }
    }

    Component {
        id: faqDialogComponent
        DesktopInfoDialog {
            id: dialog
            objectName: "faqDialog"
            property var faqItems: []
            icon: "circle-help"
            title: I18n.me.faq
            FaqAccordion {
                objectName: "faqAccordion"
                items: dialog.faqItems
                compact: true
                initialExpandedIndex: 0
            }
        }
    }

    // The picker is the toolkit's whole dialog: made when first opened, then kept; once open,
    // the theme reaches the parts the palette does not.
    property FolderDialog _folderDialog: null
    Component {
        id: folderDialogComponent
        FolderDialog {
            id: folderDialog
            objectName: "folderDialog"
            onAccepted: pageState.completeFolderPick(folderDialog.selectedFolder)
            onRejected: pageState.completeFolderPick("")
        }
    }
    Connections {
        target: pageState
        function onFolderPickerRequested(title, start) {
            if (!page._folderDialog)
                page._folderDialog = folderDialogComponent.createObject(page)
            page._folderDialog.title = title
            if (start.toString() !== "")
                page._folderDialog.currentFolder = start
            page._folderDialog.open()
            AppTheme.applyPalette(page.Window.window)
        }
    }
}
