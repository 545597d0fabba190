/*
 * Integer plane geometry on 16-bit points: polygons, areas, side and containment tests, convex hulls and
 * the clipping of a polygon by a convex one. Products are formed in 64 bits, so no coordinate overflows.
 */
#pragma once

#include "qz/api.h"

typedef struct bal_point {
    int16_t x;
    int16_t y;
} bal_point;

/* Made empty by bal_polygon_create; the corner array belongs to the record. */
typedef struct bal_polygon {
    bal_point *corners;
    uint32_t count;
    uint32_t capacity;
} bal_polygon;

typedef struct bal_circle {
    int16_t x;
    int16_t y;
    uint16_t radius;
} bal_circle;

typedef struct bal_line {
    bal_point start;
    bal_point end;
} bal_line;

/* NULL when memory runs out. */
QZ_API bal_polygon *bal_polygon_create(void);
/* Frees the record, which may be NULL, with its corners. */
QZ_API void bal_polygon_delete(bal_polygon *polygon);
/* Appends the points behind the corners; nothing when memory runs out. */
QZ_API void bal_polygon_append_points(bal_polygon *polygon, const bal_point *points, uint32_t count);
QZ_API void bal_polygon_append_point(bal_polygon *polygon, bal_point point);
/* An index at or beyond the count changes nothing. */
QZ_API void bal_polygon_remove_corner(bal_polygon *polygon, uint32_t index);

/* (a.x * b.y - b.x * a.y) / 2, truncated. */
QZ_API int32_t bal_point_area_signed(bal_point a, bal_point b);
/* The sum of bal_point_area_signed over the edges, each term truncated on its own: positive for corners
 * counter-clockwise with y up. 0 for fewer than 3 corners. */
QZ_API int64_t bal_polygon_area_corners_signed(const bal_point *corners, uint32_t count);
QZ_API int64_t bal_polygon_area_signed(const bal_polygon *polygon);
QZ_API int64_t bal_polygon_area(const bal_polygon *polygon);
/* The truncated mean of the corners, packed as x in the low and y in the high 16 bits; 0 without any. */
QZ_API uint32_t bal_polygon_center(const bal_polygon *polygon);

/* 1 when p and q lie on the same side of the line through the segment, or p on it. */
QZ_API int bal_line_on_same_side(const bal_line *line, bal_point p, bal_point q);
/* 1 when the segments cross; touching does not count. */
QZ_API int bal_lines_intersect(const bal_line *a, const bal_line *b);
/* Corners count as inside. 0 for fewer than 3 corners. */
QZ_API int bal_point_inside_polygon_corners(bal_point point, const bal_point *corners, uint32_t count);
QZ_API int bal_point_inside_polygon(bal_point point, const bal_polygon *polygon);
/* Strictly inside. */
QZ_API int bal_point_inside_circle(bal_point point, const bal_circle *circle);

/* Fills the record with the convex hull of the points, counter-clockwise with y up from the point of the
 * smallest y (then x), and answers it. Collinear points on the hull are kept. The record's former corners
 * are freed; fewer than 3 points give those points, and no memory an empty record. */
QZ_API bal_polygon *bal_convex_hull_from_points(bal_polygon *hull, const bal_point *points, uint32_t count);
/* The part of the polygon inside the convex one, as a new polygon for the caller to delete; empty when the
 * polygon has no corners or the convex one fewer than 3. NULL when memory runs out. */
QZ_API bal_polygon *bal_convex_hull_intersection(const bal_polygon *polygon, const bal_polygon *convex);
