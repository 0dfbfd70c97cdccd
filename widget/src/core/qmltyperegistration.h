#pragma once

// Makes the system's types known to QML ("Travex" 1.0, uncreatable; "TravexDragNDrop" 1.0 for the drop
// area) and registers the metatypes that queued signals carry across threads. Call once, before the first
// screen loads and before the first connection that queues those types.
void registerQmlTypes();

// The reason text QML gives when a screen tries to create an uncreatable type.
const char* qmlUncreatableReason(const char* qmlName);
