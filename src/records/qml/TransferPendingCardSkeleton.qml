pragma ComponentBehavior: Bound
import QtQuick
import Pelu.Controls

// A placeholder record card: header, media strip and tail in grey shapes that breathe
// together. It takes no input and is left out of the accessibility tree.
CardContainer {
    id: root
    property bool wideLayout: true
    property bool animate: true
    readonly property int previewCount: wideLayout ? 4 : 2

    Accessible.ignored: true
    enabled: false

    SkeletonBreathing {
        id: breath
        enabled: root.animate
        width: parent.width
        height: rows.implicitHeight

        Column {
            id: rows
            width: parent.width

            // Header: icon, name, action.
            Item {
                width: parent.width
                height: 44
                SkeletonBone {
                    breathing: breath
                    width: 16; height: 16; radius: 8
                    anchors.verticalCenter: parent.verticalCenter
                }
                SkeletonBone {
                    breathing: breath
                    x: 24
                    width: (parent.width - 24 - 44) / 2; height: 14
                    anchors.verticalCenter: parent.verticalCenter
                }
                Item {
                    anchors.right: parent.right
                    width: 44; height: 44
                    SkeletonBone { breathing: breath; anchors.centerIn: parent; width: 20; height: 20 }
                }
            }
            // Media strip.
            Row {
                id: strip
                spacing: AppTheme.spacings.sm
                readonly property real cell: (parent.width - (root.previewCount - 1) * spacing) / root.previewCount
                Repeater {
                    model: root.previewCount
                    SkeletonBone {
                        breathing: breath
                        width: strip.cell; height: strip.cell; radius: AppTheme.radii.sm
                    }
                }
            }
            Item { width: 1; height: AppTheme.spacings.sm }
            // Tail: status icon, title over subtitle, action.
            Item {
                width: parent.width
                height: 44
                SkeletonBone {
                    breathing: breath
                    width: 20; height: 20; radius: 10
                    anchors.verticalCenter: parent.verticalCenter
                }
                Column {
                    x: 28
                    width: parent.width - 56
                    anchors.verticalCenter: parent.verticalCenter
                    spacing: 6
                    SkeletonBone { breathing: breath; width: parent.width * 0.45; height: 12 }
                    SkeletonBone { breathing: breath; width: parent.width * 0.30; height: 10 }
                }
                SkeletonBone {
                    breathing: breath
                    anchors.right: parent.right
                    anchors.verticalCenter: parent.verticalCenter
                    width: 20; height: 20; radius: 10
                }
            }
        }
    }
}
