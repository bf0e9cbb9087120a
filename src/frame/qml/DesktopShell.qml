pragma ComponentBehavior: Bound
import QtQuick
import Pelu.Controls
import Pelu.Frame
import Pelu.Transfer

// The frame around every desktop page: window band, resizable sidebar, the page area and
// the shade beside the sidebar.
Item {
    id: shell
    // The shell fills the window: clipping to it changes nothing on screen, but every batch then
    // draws with a scissor, so each material needs one graphics pipeline instead of two.
    clip: true
    // The path of the page the shell was last reached on by "go".
    property string location: AppRouter.shellLocation
    // The application-wide transfer activity state; null shows no sidebar marks.
    property var activityState: null
    readonly property real sidebarWidth: DesktopWindowStyleCoordinator.sidebarWidth
    readonly property real bandHeight: DesktopWindowStyleCoordinator.windowBandHeight
    // The incoming-transfer prompts; tests hand in one of their own.
    property DesktopIncomingPrompts promptState: ownPrompts
    readonly property bool promptShown: promptState.showing
    // The Transfer page's selection: made with the shell, so that it outlives the page, and
    // closed with it.
    readonly property TransferSelectionController selectionController: TransferSelectionController {}

    // The prompt card is made with the first prompt and then kept, so the guard below keeps its
    // place once it went.
    property bool _promptCardMade: false

    onPromptShownChanged: {
        if (promptShown)
            _promptCardMade = true
        else
            promptGuard.hold()
    }
    Component.onDestruction: {
        shell.promptState.stop()
        shell.selectionController.closeDetached()
    }

    Rectangle {
        anchors.fill: parent
        color: AppTheme.surfaces.appBackground
    }

    WindowBand {
        objectName: "windowBand"
        width: parent.width
        height: shell.bandHeight
        sidebarWidth: shell.sidebarWidth
    }

    Item {
        id: body
        y: shell.bandHeight
        width: parent.width
        height: parent.height - shell.bandHeight

        PageStackView {
            objectName: "pageArea"
            selectionController: shell.selectionController
            x: shell.sidebarWidth
            width: body.width - shell.sidebarWidth
            height: body.height
        }

        Sidebar {
            objectName: "sidebar"
            width: shell.sidebarWidth
            height: body.height
            location: shell.location
            activityState: shell.activityState
        }
    }

    Rectangle {
        objectName: "sidebarShade"
        x: shell.sidebarWidth
        width: 6
        height: parent.height
        gradient: Gradient {
            orientation: Gradient.Horizontal
            GradientStop { position: 0; color: AppTheme.surfaces.sidebarShade }
            GradientStop { position: 1; color: "transparent" }
        }
    }

    SidebarResizeHandle {
        objectName: "sidebarResizeHandle"
        x: shell.sidebarWidth - 3
        width: 6
        height: parent.height
        onDragDelta: (delta) => DesktopWindowStyleCoordinator.handleSidebarDrag(delta)
    }

    // Incoming transfers: one prompt at a time at the top right, the rest counted below it.
    DesktopIncomingPrompts {
        id: ownPrompts
        activity: shell.activityState
        window: shell.Window.window
    }
    Component.onCompleted: {
        shell.promptState.start()
        if (shell.promptShown)
            shell._promptCardMade = true
    }

    // The prompt, its guard and the badge lie over everything the window's content shows (the
    // received clipboard text's dialog and scrim included) and under the pop-ups.
    readonly property alias promptLayer: promptOverlay
    Item {
        id: promptOverlay
        objectName: "promptLayer"
        parent: shell.Window.window ? shell.Window.window.contentItem : shell
        z: 1000
        width: shell.width
        height: shell.height

        AppLoader {
            id: promptCard
            active: shell._promptCardMade
            x: shell.width - width - 20
            y: DesktopWindowStyleCoordinator.promptTop
            sourceComponent: DesktopIncomingPromptCard {
                objectName: "incomingPromptCard"
                visible: shell.promptState.showing
                prompts: shell.promptState
            }
        }
        // Once a prompt goes, its place takes presses for a double click's time, also over the
        // next prompt shown meanwhile: the rest of a double click on Accept, Reject or the cross
        // reaches neither the page nor the next prompt.
        PressGuard {
            id: promptGuard
            objectName: "promptPressGuard"
            x: promptCard.x
            y: promptCard.y
            width: promptCard.width
            height: promptCard.height
        }

        AppLoader {
            active: shell.promptState.pendingCount > 0
            x: shell.width - width - 24
            y: 142
            sourceComponent: DesktopPendingBadge {
                objectName: "pendingBadge"
                count: shell.promptState.pendingCount
            }
        }
    }
}
