'''A stand-in for udisks2, the system's disk service, as a python-dbusmock template.

It serves the block devices and drives a test names, with the mount points it gives,
and Unmount and PowerOff methods that write one line per call ("Unmount OBJECT") to the
record file, in the order they came, then answer the D-Bus error the test asked for, if
any. A successful Unmount takes the mount point udisks2 unmounts off the block's
MountPoints; the block's other mount points (a bind mount, which udisks2 leaves alone)
stay.

Parameters (JSON, dbusmock's -p):
  record         the record file
  blocks         [{"name": "sdb1", "mount": "/media/u/PHONE", "drive": "Phone", "system": false,
                   "also": ["/mnt/bind"]}]
  drives         [{"name": "Phone", "canPowerOff": true}]
  unmountError   ["org.freedesktop.UDisks2.Error.DeviceBusy", "message"] (optional)
  powerOffError  the same for PowerOff (optional)
'''

import dbus

from dbusmock import mockobject

BUS_NAME = 'org.freedesktop.UDisks2'
MAIN_OBJ = '/org/freedesktop/UDisks2'
SYSTEM_BUS = True
IS_OBJECT_MANAGER = True

BLOCK_IFACE = 'org.freedesktop.UDisks2.Block'
FILESYSTEM_IFACE = 'org.freedesktop.UDisks2.Filesystem'
DRIVE_IFACE = 'org.freedesktop.UDisks2.Drive'


def mount_points(points):
    return dbus.Array([dbus.ByteArray(p.encode() + b'\0') for p in points], signature='ay')


def method_code(record, method, error, mounts_left=None):
    '''The body dbusmock runs for a call: record it, then fail or succeed; an Unmount
    leaves mounts_left as the block's mount points.'''
    lines = [f'open({record!r}, "a").write({method!r} + " " + self.path + "\\n")']
    if error:
        lines.append(f'raise dbus.exceptions.DBusException({error[1]!r}, name={error[0]!r})')
    elif mounts_left is not None:
        left = f'[dbus.ByteArray(p.encode() + b"\\0") for p in {list(mounts_left)!r}]'
        lines.append(f'self.props[{FILESYSTEM_IFACE!r}]["MountPoints"] = dbus.Array({left}, signature="ay")')
    return '\n'.join(lines)


def load(mock, parameters):
    record = parameters.get('record', '/dev/null')
    for drive in parameters.get('drives', []):
        path = f'{MAIN_OBJ}/drives/{drive["name"]}'
        mock.AddObject(path, DRIVE_IFACE,
                       {'CanPowerOff': dbus.Boolean(drive.get('canPowerOff', True)),
                        'Removable': dbus.Boolean(True)},
                       [('PowerOff', 'a{sv}', '',
                         method_code(record, 'PowerOff', parameters.get('powerOffError')))])
    for block in parameters.get('blocks', []):
        path = f'{MAIN_OBJ}/block_devices/{block["name"]}'
        drive = f'{MAIN_OBJ}/drives/{block["drive"]}' if block.get('drive') else '/'
        mock.AddObject(path, BLOCK_IFACE,
                       {'Device': dbus.ByteArray(f'/dev/{block["name"]}'.encode() + b'\0'),
                        'Drive': dbus.ObjectPath(drive),
                        'HintSystem': dbus.Boolean(block.get('system', False))},
                       [])
        obj = mockobject.objects[path]
        also = block.get('also', [])
        mounts = ([block['mount']] if block.get('mount') else []) + also
        obj.AddProperties(FILESYSTEM_IFACE, {'MountPoints': mount_points(mounts)})
        obj.AddMethods(FILESYSTEM_IFACE,
                       [('Unmount', 'a{sv}', '',
                         method_code(record, 'Unmount', parameters.get('unmountError'), also))])
