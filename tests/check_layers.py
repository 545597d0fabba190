#!/usr/bin/env python3
"""Checks that no source file includes a header of a layer above its own.

usage: check_layers.py <source folder>

The layers, bottom-up, are the table below. A file belongs to the layer of its folder; a public C header
in algorithm/include/qz or imaging/include/imaging to the layer the table names for it. A file may include
headers of its own layer and of the layers below.
"""
import pathlib
import re
import sys

# Bottom-up: (layer, its folders). The factory program stands on the platform alone.
LAYERS = [
    ("platform", ["platform/"]),
    ("core", ["algorithm/core/"]),
    ("imaging", ["imaging/"]),
    ("formats", ["algorithm/formats/"]),
    ("extract and match", ["algorithm/extract/", "algorithm/match/"]),
    ("multitemplate", ["algorithm/multitemplate/"]),
    ("front", ["algorithm/front/"]),
    ("hal", ["hal/"]),
]
BESIDE = {"plantcheck": (["plantcheck/"], ["platform", "plantcheck"])}

# The public headers of algorithm/include/qz by layer; every one of imaging/include/imaging is imaging's.
QZ_HEADERS = {
    "core": """api result math tlv timestamp sort session finger template alignment image quality_value
               score_model tree_stack minutiae guide""",
    "formats": "png minutiae_record compact_card extended_data fusion",
    "extract and match": "extractor verifier_record moc spectral",
    "multitemplate": "verifier multitemplate multitemplate_manager multitemplate_enroll island match coherence",
    "front": "algorithm capture reader image_operations multitemplate_enroll_loop",
}

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.MULTILINE)
RANK = {name: rank for rank, (name, _) in enumerate(LAYERS)}


def layer_of_path(path):
    """The layer of a file or an include path relative to the source folder, or None."""
    if path.startswith("algorithm/include/qz/") or path.startswith("qz/"):
        name = path.rsplit("/", 1)[1].removesuffix(".h")
        return next((layer for layer, names in QZ_HEADERS.items() if name in names.split()), "unknown")
    if path.startswith("imaging/include/imaging/"):
        return "imaging"
    if path.startswith("platform/include/platform/"):
        return "platform"
    for name, folders in LAYERS + [(k, v[0]) for k, v in BESIDE.items()]:
        if any(path.startswith(folder) for folder in folders):
            return name
    return None


def allowed(layer, included):
    if layer in BESIDE:
        return included in BESIDE[layer][1]
    return included in RANK and RANK[included] <= RANK[layer]


def main(source):
    root = pathlib.Path(source)
    folders = [folder for _, folders in LAYERS for folder in folders] + BESIDE["plantcheck"][0]
    folders.append("algorithm/include/")
    files = [p for folder in folders for p in sorted((root / folder).rglob("*")) if p.suffix in (".h", ".cpp", ".c")]
    faults = []
    for file in files:
        relative = file.relative_to(root).as_posix()
        layer = layer_of_path(relative)
        if layer == "unknown":
            faults.append(f"{relative}: a public header that the layer table does not know")
            continue
        for included in INCLUDE.findall(file.read_text(errors="replace")):
            other = layer_of_path(included)
            if other is None:
                continue
            if other == "unknown":
                faults.append(f"{relative}: includes {included}, which the layer table does not know")
            elif not allowed(layer, other):
                faults.append(f"{relative} ({layer}) includes {included} ({other})")
    print("\n".join(faults) or f"{len(files)} files, none includes a higher layer")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main(*sys.argv[1:]))
