"""The three tables of axis and linearization roles."""

# role, group, label, kind, dataType, memberPath, minimum, maximum, step, unitSource
_DEFINE = [
    ("enabled", "actuation", "Enabled", "boolean", "Boolean", "enabled", None, None, None, None),
    ("actuationType", "actuation", "Actuation type", "number", "Enum", "actuation.actuationType",
     0, 1, 1, None),
    ("forwardMovementType", "actuation", "Forward movement type", "number", "Enum",
     "actuation.forwardMovement.movementType", 1, 3, 1, None),
    ("forwardTimeHoldToLatch", "actuation", "Forward hold-to-latch time", "number", "UInt32",
     "actuation.forwardMovement.timeHoldToLatch", 0, 4294967295, 1, None),
    ("reverseMovementType", "actuation", "Reverse movement type", "number", "Enum",
     "actuation.backwardMovement.movementType", 1, 3, 1, None),
    ("reverseTimeHoldToLatch", "actuation", "Reverse hold-to-latch time", "number", "UInt32",
     "actuation.backwardMovement.timeHoldToLatch", 0, 4294967295, 1, None),
    ("speedMaximum", "motor", "Maximum speed", "number", "Float", "speedReferenceManager.maxSpeed",
     None, None, None, "speed"),
    ("speedMinimum", "motor", "Minimum speed", "number", "Float", "speedReferenceManager.minSpeed",
     None, None, None, "speed"),
    ("speedAcceleration", "motor", "Acceleration", "number", "Float",
     "speedReferenceManager.acceleration", None, None, None, None),
    ("speedDeceleration", "motor", "Deceleration", "number", "Float",
     "speedReferenceManager.deceleration", None, None, None, None),
    ("speedMaximumPulse", "motor", "Maximum pulse speed", "number", "Int16",
     "speedReferenceManager.maxSpeedPulse", None, None, 1, None),
    ("positionerStopRange", "positioner", "Stop range", "number", "Float", "positioner.stopRange",
     None, None, None, "position"),
    ("positionerToleranceRange", "positioner", "Tolerance range", "number", "Float",
     "positioner.toleranceRange", None, None, None, "position"),
    ("positionerDeceleration", "positioner", "Deceleration", "number", "Float",
     "positioner.deceleration", None, None, None, None),
    ("positionerMaximumSpeed", "positioner", "Maximum speed", "number", "Float",
     "positioner.maxSpeed", None, None, None, "speed"),
    ("positionerMinimumSpeed", "positioner", "Minimum speed", "number", "Float",
     "positioner.minSpeed", None, None, None, "speed"),
    ("positionerDelayInPosition", "positioner", "Delay in position", "number", "Int16",
     "positioner.delayInPosition", None, None, 1, None),
    ("extraStrokeActualQuoteForward", "extrastroke", "Forward position", "number", "Float",
     "extrastroke.actualQuoteForward", None, None, None, "position"),
    ("extraStrokeActualQuoteReverse", "extrastroke", "Reverse position", "number", "Float",
     "extrastroke.actualQuoteBackward", None, None, None, "position"),
    ("extraStrokeDeceleration", "extrastroke", "Deceleration", "number", "Float",
     "extrastroke.deceleration", None, None, None, None),
    ("extraStrokeStopRange", "extrastroke", "Stop range", "number", "Float",
     "extrastroke.stopRange", None, None, None, "position"),
    ("extraStrokeDesiredSpeed", "extrastroke", "Desired speed", "number", "Float",
     "extrastroke.speedSetpoint", None, None, None, "speed"),
    ("extraStrokeMaximumSpeed", "extrastroke", "Maximum speed", "number", "Float",
     "extrastroke.maxSpeed", None, None, None, "speed"),
    ("extraStrokeMinimumSpeed", "extrastroke", "Minimum speed", "number", "Float",
     "extrastroke.minSpeed", None, None, None, "speed"),
]

# role, read (structure, memberPath, dataType), write or None
_OPERATIONAL = [
    ("forwardManualCommand", ("status", "actuation.forwardMovement.manualCommand", "Boolean"),
     None),
    ("reverseManualCommand", ("status", "actuation.backwardMovement.manualCommand", "Boolean"),
     None),
    ("driveErrorCode", ("in", "diagnostics.driveErrorCode", "UInt32"), None),
    ("axisErrorCode", ("in", "diagnostics.axisErrorCode", "UInt32"), None),
    ("motorCurrent", ("in", "diagnostics.motorCurrent", "Int16"), None),
    ("digitalInput", ("in", "digitalIN", "UInt32"), None),
    ("analogInput", ("in", "analogIN", "Int16"), None),
    ("digitalOutput", ("out", "digitalOUT", "UInt32"), None),
    ("forward", ("status", "actuation.forward", "Boolean"),
     ("status", "actuation.forwardSB", "Boolean")),
    ("reverse", ("status", "actuation.backward", "Boolean"),
     ("status", "actuation.backwardSB", "Boolean")),
    ("speed", ("status", "speedReferenceManager.speed", "Float"), None),
    ("setpointReached", ("status", "speedReferenceManager.setpointReached", "Boolean"), None),
    ("speedSetpoint", ("program", "speedReferenceManager.manualSpeed", "Float"),
     ("program", "speedReferenceManager.manualSpeed", "Float")),
    ("programSpeedSetpoint", ("program", "speedReferenceManager.speedSetpoint", "Float"),
     ("program", "speedReferenceManager.speedSetpoint", "Float")),
    ("percentage", ("program", "speedReferenceManager.percentage", "Float"),
     ("program", "speedReferenceManager.percentage", "Float")),
    ("position", ("status", "positioner.actualPosition", "Float"), None),
    ("positionSetpoint", ("program", "positioner.semiAuto.positionSetpoint", "Float"),
     ("program", "positioner.semiAuto.positionSetpoint", "Float")),
    ("positionGo", ("status", "positioner.semiAuto.command", "Boolean"),
     ("status", "positioner.semiAuto.command", "Boolean")),
    ("inPosition", ("status", "positioner.semiAuto.commandExecuted", "Boolean"), None),
    ("physicalExtraStrokeForward", ("status", "extrastroke.extrastrokeInFWHard", "Boolean"), None),
    ("physicalExtraStrokeReverse", ("status", "extrastroke.extrastrokeInBWHard", "Boolean"), None),
    ("softwareExtraStrokeForward", ("status", "extrastroke.extrastrokeOutFWSoft", "Boolean"), None),
    ("softwareExtraStrokeReverse", ("status", "extrastroke.extrastrokeOutBWSoft", "Boolean"), None),
]

_LINEARIZATION = [
    ("calcType", "define", "Int16", True),
    ("x1", "define", "Float", True),
    ("x2", "define", "Float", True),
    ("y1", "define", "Float", True),
    ("y2", "define", "Float", True),
    ("m", "define", "Float", True),
    ("q", "define", "Float", True),
    ("x", "status", "Float", False),
    ("y", "status", "Float", False),
]


def _define_row(role, group, label, kind, data_type, member_path, lo, hi, step, unit_source):
    row = {"role": role, "group": group, "label": label, "kind": kind, "dataType": data_type,
           "memberPath": member_path}
    for key, value in (("minimum", lo), ("maximum", hi), ("step", step),
                       ("unitSource", unit_source)):
        if value is not None:
            row[key] = value
    return row


def _binding(structure, member_path, data_type):
    return {"structure": structure, "memberPath": member_path, "dataType": data_type}


def tables():
    operational = []
    for role, read, write in _OPERATIONAL:
        row = {"role": role, "read": _binding(*read)}
        if write is not None:
            row["write"] = _binding(*write)
        operational.append(row)
    return {
        "axisDefineFieldDefinitions": [_define_row(*row) for row in _DEFINE],
        "axisOperationalRoleDefinitions": operational,
        "linearizationFieldDefinitions": [
            {"role": role, "structure": structure, "dataType": data_type, "writable": writable}
            for role, structure, data_type, writable in _LINEARIZATION
        ],
    }
